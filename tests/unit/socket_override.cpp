// The tests' scoped replacement of socket-table entries: what it replaced
// comes back however the scope ends, and nothing else is touched.
#include <gtest/gtest.h>

#include <stdexcept>

#include "frame/sys.h"
#include "support/socket_override.h"

namespace sys = norv::sys;

namespace {

// The tests compare these functions by address and do not call them. Two different fakes for send
// are needed to tell which of several overrides is in place.
int fake_send_a(sys::socket_t, const void *, int length) { return length; }
int fake_send_b(sys::socket_t, const void *, int) { return 0; }
int fake_recv(sys::socket_t, void *, int) { return 0; }

}  // namespace

TEST(SocketOverride, NestedOverridesGiveBackWhatWasThereBefore)
{
    // The later checks compare with the default entries, so the table has to start out unchanged.
    ASSERT_EQ(sys::calls().send, sys::default_calls().send);
    {
        norv_test::socket_override outer;
        outer.set(&sys::socket_calls::send, fake_send_a);
        {
            norv_test::socket_override inner;
            // Sets the same entry twice in one scope. The value to give back is the one found
            // before the first set; undoing only the last set would leave fake_send_b in place.
            inner.set(&sys::socket_calls::send, fake_send_b)
                .set(&sys::socket_calls::send, fake_send_a);
            inner.set(&sys::socket_calls::recv, fake_recv);
            EXPECT_EQ(sys::calls().send, fake_send_a);
            EXPECT_EQ(sys::calls().recv, fake_recv);
        }
        // The inner scope restores the outer fake, not the backend's entry.
        EXPECT_EQ(sys::calls().send, fake_send_a);
        EXPECT_EQ(sys::calls().recv, sys::default_calls().recv);
    }
    EXPECT_EQ(sys::calls().send, sys::default_calls().send);
}

// The throw unwinds the block, so restoring has to happen in the destructor of the override.
TEST(SocketOverride, RestoresWhenTheScopeIsLeftByAnException)
{
    EXPECT_THROW(
        {
            norv_test::socket_override fake;
            fake.set(&sys::socket_calls::open, [](int, int, int) { return sys::invalid_socket; });
            throw std::runtime_error("test body failed");
        },
        std::runtime_error);
    EXPECT_EQ(sys::calls().open, sys::default_calls().open);
}

TEST(SocketOverride, LeavesEntriesItDidNotSetAsTheyAre)
{
    sys::socket_calls &table = sys::calls();
    {
        norv_test::socket_override fake;
        fake.set(&sys::socket_calls::send, fake_send_a);
        table.recv = fake_recv;  // changed behind the override's back
    }
    EXPECT_EQ(table.send, sys::default_calls().send);
    EXPECT_EQ(table.recv, fake_recv);
    // Put back by hand, because the override did not save this entry and the table is shared with
    // later tests.
    table.recv = sys::default_calls().recv;
}
