// Tests of the socket and system shims: scope tests, case-insensitive
// compare, address/text conversions, the clock, and the interface list on
// the real host and through a fake interface source.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "frame/alloc.h"
#include "frame/diag.h"
#include "frame/shims.h"
#include "frame/sys.h"
#include "support/socket_override.h"

namespace {

using norv::if_addrs;
namespace sys = norv::sys;

// Returns the 16 network-order bytes of an IPv6 text. The conversion is checked with EXPECT
// because a fatal ASSERT cannot be used in a function that returns a value. On a bad text the test
// is marked failed and the vector's zeros are returned.
std::vector<uint8_t> v6(const char *text)
{
    std::vector<uint8_t> bytes(16);
    EXPECT_EQ(norv::text_to_inet_addr(sys::af_inet6, text, bytes.data()), 1) << text;
    return bytes;
}

TEST(Ipv6Scope, PrefixesAreTenBitsWide)
{
    struct row {
        const char *address;
        bool link_local;
        bool site_local;
    };
    // A ten-bit prefix takes the whole first byte and the top two bits of the second. With 0xfe in
    // front, 0x80 to 0xbf is link-local and 0xc0 to 0xff is site-local, so febf and feff are the
    // last values inside each range. In fe7f the top bits of 0x7f are 01, which puts it just below
    // both ranges.
    const row rows[] = {
        {"fe80::1", true, false}, {"febf::1", true, false},      {"fec0::1", false, true},
        {"feff::1", false, true}, {"fe7f::1", false, false},     {"ff02::1", false, false},
        {"::1", false, false},    {"2001:db8::1", false, false},
    };
    for (const row &r : rows) {
        auto bytes = v6(r.address);
        EXPECT_EQ(norv::ipv6_is_link_local(bytes.data()), r.link_local) << r.address;
        EXPECT_EQ(norv::ipv6_is_site_local(bytes.data()), r.site_local) << r.address;
    }
}

TEST(StrCaseCompare, FoldsOnlyAsciiLetters)
{
    struct row {
        const char *a;
        const char *b;
        int sign;
    };
    // The '[' row fixes the direction of the folding. '[' is 0x5B, 'a' is 0x61 and 'A' is 0x41, so
    // folding to lower case puts '[' first, while folding to upper case would put it last. In the
    // final row the two bytes differ by 0x20, as a letter's two cases do in ASCII, yet must stay
    // different.
    const row rows[] = {
        {"tcp", "TCP", 0},    {"Circuit_V", "circuit_v", 0},
        {"", "", 0},          {"a", "b", -1},
        {"B", "a", 1},        {"ab", "abc", -1},
        {"abc", "ab", 1},     {"[", "a", -1},  // '[' follows 'Z' but precedes 'a'
        {"\xe9", "a", 1},                      // bytes compare unsigned
        {"\xc9", "\xe9", -1},                  // and only A-Z fold
    };
    for (const row &r : rows) {
        int d = norv::str_case_compare(r.a, r.b);
        // Reduces the result to -1, 0 or 1, so the test depends on the sign and not on the size of
        // the difference.
        EXPECT_EQ((d > 0) - (d < 0), r.sign) << '"' << r.a << "\" vs \"" << r.b << '"';
    }
}

TEST(InetAddrToText, SizesFamiliesAndFormats)
{
    const uint8_t ten[4] = {10, 0, 0, 1};
    const uint8_t all[4] = {255, 255, 255, 255};
    auto loop6 = v6("::1");
    auto mixed6 = v6("2001:db8:abcd::ff00:1");
    struct row {
        int family;
        const void *address;
        int32_t size;
        const char *expected;  // null: the call fails
    };
    const row rows[] = {
        {sys::af_inet, ten, 21, nullptr},
        {sys::af_inet, ten, 22, "10.0.0.1"},
        {sys::af_inet, all, 22, "255.255.255.255"},
        {sys::af_inet6, loop6.data(), 64, nullptr},
        {sys::af_inet6, loop6.data(), 65, "0000:0000:0000:0000:0000:0000:0000:0001"},
        {sys::af_inet6, mixed6.data(), 65, "2001:0db8:abcd:0000:0000:0000:ff00:0001"},
        {99, ten, 21, nullptr},
        {99, ten, 1000, nullptr},
    };
    for (const row &r : rows) {
        char buffer[1000];
        // Filling the buffer with a non-zero byte means the string comparison passes only if the
        // call wrote its own terminator.
        std::memset(buffer, 'x', sizeof buffer);
        char *text = norv::inet_addr_to_text(r.family, r.address, buffer, r.size);
        if (r.expected == nullptr) {
            EXPECT_EQ(text, nullptr) << r.family << "/" << r.size;
        } else {
            // On success the call returns the caller's buffer, not storage of its own. The check
            // is fatal because the next line reads the text through that pointer.
            ASSERT_EQ(text, buffer);
            EXPECT_STREQ(text, r.expected);
        }
    }
}

TEST(TextToInetAddr, NumericTextBothFamilies)
{
    uint8_t four[4] = {};
    ASSERT_EQ(norv::text_to_inet_addr(sys::af_inet, "192.168.1.10", four), 1);
    EXPECT_EQ(std::vector<uint8_t>(four, four + 4), (std::vector<uint8_t>{192, 168, 1, 10}));

    uint8_t sixteen[16] = {};
    ASSERT_EQ(norv::text_to_inet_addr(sys::af_inet6, "ff02::202", sixteen), 1);
    // In "ff02::202" the last group is 0x0202, which gives 0x02 in both bytes 14 and 15. The "::"
    // stands for the zeros between them and the first group.
    std::vector<uint8_t> expected(16, 0);
    expected[0] = 0xff;
    expected[1] = 0x02;
    expected[14] = 0x02;
    expected[15] = 0x02;
    EXPECT_EQ(std::vector<uint8_t>(sixteen, sixteen + 16), expected);

    // A host name goes through the resolver; localhost is in every hosts file.
    ASSERT_EQ(norv::text_to_inet_addr(sys::af_inet, "localhost", four), 1);
    EXPECT_EQ(four[0], 127);
}

TEST(TextToInetAddr, FailureLeavesDestinationUntouched)
{
    // Three ways to fail for IPv4: a name under the reserved top-level domain "invalid", which
    // does not resolve, a valid address of the other family, and text that is neither an address
    // nor a usable host name.
    const char *texts[] = {"host.invalid", "::1", "not an address"};
    for (const char *text : texts) {
        // The destination starts with a non-zero pattern, so a call that cleared it before failing
        // would be noticed as well as one that wrote part of an address.
        uint8_t four[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        EXPECT_EQ(norv::text_to_inet_addr(sys::af_inet, text, four), 0) << text;
        EXPECT_EQ(std::vector<uint8_t>(four, four + 4), std::vector<uint8_t>(4, 0xAA)) << text;
    }
    uint8_t sixteen[16];
    std::memset(sixteen, 0xAA, sizeof sixteen);
    // An IPv6 text may hold "::" once; with two of them the number of zero groups each one stands
    // for is undefined.
    EXPECT_EQ(norv::text_to_inet_addr(sys::af_inet6, "fe80::1::2", sixteen), 0);
    EXPECT_EQ(sixteen[0], 0xAA);
}

TEST(TimeOfDay, SecondsAndWholeMilliseconds)
{
    for (int i = 0; i < 50; ++i) {
        norv_timeval before{};
        ASSERT_EQ(norv::time_of_day(&before), 0);
        const auto now = static_cast<int64_t>(std::time(nullptr));
        // The microseconds must be a multiple of 1000, such as 417000, because the clock is
        // reported in whole milliseconds. The two range checks below keep the value under one full
        // second.
        EXPECT_EQ(before.tv_usec % 1000, 0);
        EXPECT_GE(before.tv_usec, 0);
        EXPECT_LT(before.tv_usec, 1000000);
        // The low 32 bits of the system's seconds, as a signed value.
        EXPECT_LE(std::llabs(static_cast<int32_t>(now) - static_cast<int64_t>(before.tv_sec)), 2);
    }
}

// ---- Interface list -----------------------------------------------------------

sys::sockaddr_in4 ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    // Value initialization leaves the port and the remaining bytes zero. Tests compare whole
    // 16-byte masks with memcmp, so no byte may be left unset.
    sys::sockaddr_in4 s{};
    s.family = static_cast<uint16_t>(sys::af_inet);
    s.addr[0] = a;
    s.addr[1] = b;
    s.addr[2] = c;
    s.addr[3] = d;
    return s;
}

std::string text_of(const sys::sockaddr_in4 &s)
{
    // 22 bytes is the smallest size the conversion accepts for IPv4. The family is passed as a
    // constant and not taken from s, so an all-zero address whose family is 0 still prints as
    // 0.0.0.0.
    char buffer[22];
    return norv::inet_addr_to_text(sys::af_inet, s.addr, buffer, sizeof buffer);
}

// The fake source answers like the system: a short array gets wsa_efault.
std::vector<sys::interface_record> fake_records;
// Zero lets the fake answer from fake_records; any other value is set as the socket error of a
// failing call.
int fake_failure = 0;
// Counts failed calls as well as successful ones, so a test can tell whether the caller tried
// again.
int fake_calls = 0;

int fake_source(sys::interface_record *records, int capacity)
{
    ++fake_calls;
    if (fake_failure != 0) {
        sys::set_last_socket_error(fake_failure);
        return -1;
    }
    // Nothing is written when the array is too short, and the needed size is not reported. The
    // caller learns only from the error code that it has to come back with more room.
    if (static_cast<int>(fake_records.size()) > capacity) {
        sys::set_last_socket_error(sys::wsa_efault);
        return -1;
    }
    for (size_t i = 0; i < fake_records.size(); ++i)
        records[i] = fake_records[i];
    return static_cast<int>(fake_records.size());
}

// Runs ipv4_interfaces against records chosen by the test. The source is installed as a plain
// function, which cannot carry a fixture pointer, so its state lives in the globals above and
// SetUp must reset it before each test.
class FakeInterfaces : public testing::Test {
protected:
    void SetUp() override
    {
        fake_records.clear();
        fake_failure = 0;
        fake_calls = 0;
        sys::set_interface_source(fake_source);
    }
    void TearDown() override
    {
        // The source is shared by the whole process, so the fake must not stay installed for tests
        // that ask the real host. The allocation failure is switched off here as well, in case a
        // test ended while it was armed.
        sys::set_interface_source(nullptr);
        norv::mem_set_failure(0, false);
    }
    static void add(uint32_t flags, sys::sockaddr_in4 address, sys::sockaddr_in4 mask)
    {
        fake_records.push_back({flags, address, mask});
    }
    // Collects pointers to the nodes in list order. The nodes still belong to the list, so the
    // vector must not be used after free_if_addrs(head).
    static std::vector<if_addrs *> entries(if_addrs *head)
    {
        std::vector<if_addrs *> all;
        for (; head != nullptr; head = head->next)
            all.push_back(head);
        return all;
    }
    // Socket calls replaced through this member are put back when the fixture object is destroyed,
    // which happens after TearDown.
    norv_test::socket_override sockets_;
};

TEST_F(FakeInterfaces, SkipsLoopbackKeepsDownAndComputesBroadcast)
{
    using namespace norv::sys;
    add(iff_up | iff_loopback, ipv4(127, 0, 0, 1), ipv4(255, 0, 0, 0));
    add(iff_up | iff_broadcast | iff_multicast, ipv4(192, 168, 1, 10), ipv4(255, 255, 255, 0));
    add(iff_broadcast, ipv4(10, 1, 2, 3), ipv4(255, 0, 0, 0));  // not up: still listed
    add(iff_up | iff_loopback, ipv4(127, 0, 0, 2), ipv4(255, 0, 0, 0));
    add(iff_up | iff_pointtopoint, ipv4(172, 16, 0, 5), ipv4(255, 255, 0, 0));
    add(iff_up | iff_broadcast, ipv4(198, 51, 100, 77), ipv4(255, 255, 255, 252));

    if_addrs *head = nullptr;
    ASSERT_EQ(norv::ipv4_interfaces(&head), 0);
    auto list = entries(head);
    ASSERT_EQ(list.size(), 4u);

    struct expected_row {
        const char *name;
        uint32_t flags;
        const char *broadcast;  // null: all zero
    };
    const expected_row expected[] = {
        {"192.168.1.10", iff_up | iff_broadcast | iff_multicast, "192.168.1.255"},
        {"10.1.2.3", iff_broadcast, "10.255.255.255"},
        {"172.16.0.5", iff_up | iff_pointtopoint, nullptr},
        {"198.51.100.77", iff_up | iff_broadcast, "198.51.100.79"},
    };
    const uint8_t zero[128] = {};
    for (size_t i = 0; i < list.size(); ++i) {
        if_addrs *e = list[i];
        SCOPED_TRACE(expected[i].name);
        // Indexes count the listed entries and not the source records, so they run from 0 to 3
        // without gaps although two loopback records were skipped.
        EXPECT_EQ(e->index, static_cast<int32_t>(i));
        EXPECT_STREQ(e->name, expected[i].name);
        EXPECT_EQ(e->flags, expected[i].flags);
        EXPECT_EQ(e->addr->family, sys::af_inet);
        EXPECT_EQ(text_of(e->addr->in4), expected[i].name);
        // An IPv4 address takes the first 16 of the 128 bytes; the other 112 must be zero, not
        // leftover memory.
        EXPECT_EQ(std::memcmp(e->addr->bytes + 16, zero, 112), 0);
        // Maps a list position back to its source record. Records 0 and 3 are loopback, so
        // positions 0 and 1 come from records 1 and 2, and positions 2 and 3 from records 4 and 5.
        EXPECT_EQ(std::memcmp(e->netmask, &fake_records[i < 2 ? i + 1 : i + 2].netmask, 16), 0);
        if (expected[i].broadcast == nullptr) {
            EXPECT_EQ(std::memcmp(e->broadcast_addr, zero, 128), 0);
        } else {
            EXPECT_EQ(e->broadcast_addr->family, sys::af_inet);
            EXPECT_EQ(e->broadcast_addr->in4.port, 0);
            EXPECT_EQ(text_of(e->broadcast_addr->in4), expected[i].broadcast);
            EXPECT_EQ(std::memcmp(e->broadcast_addr->bytes + 16, zero, 112), 0);
        }
    }
    norv::free_if_addrs(head);
}

TEST_F(FakeInterfaces, OnlyLoopbackGivesEmptyList)
{
    add(sys::iff_up | sys::iff_loopback, ipv4(127, 0, 0, 1), ipv4(255, 0, 0, 0));
    // Starting from a non-null pointer tells a head that was set to null apart from one that was
    // not written. It is not dereferenced. An empty list is a success, unlike the failure cases,
    // which leave head as it was.
    if_addrs *head = reinterpret_cast<if_addrs *>(&fake_calls);  // must be overwritten
    ASSERT_EQ(norv::ipv4_interfaces(&head), 0);
    EXPECT_EQ(head, nullptr);
    norv::free_if_addrs(nullptr);
}

TEST_F(FakeInterfaces, MoreInterfacesThanTheFirstBufferAreListedInFull)
{
    // The fake refuses a short array, so a long list is complete only if the caller retries with a
    // larger one. The neighbouring counts 10 and 11 test a small step in size, and 300 needs far
    // more room. The index is split over two address bytes to keep addresses distinct: i = 299
    // gives 10.1.43.1.
    for (int count : {10, 11, 300}) {
        SCOPED_TRACE(count);
        fake_records.clear();
        for (int i = 0; i < count; ++i)
            add(sys::iff_up | sys::iff_broadcast,
                ipv4(10, static_cast<uint8_t>(i / 256), static_cast<uint8_t>(i % 256), 1),
                ipv4(255, 255, 255, 0));
        testing::internal::CaptureStderr();
        if_addrs *head = nullptr;
        ASSERT_EQ(norv::ipv4_interfaces(&head), 0);
        // A refused short array is part of normal growth, so it must not leave an error line
        // behind.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        auto list = entries(head);
        ASSERT_EQ(list.size(), static_cast<size_t>(count));
        EXPECT_EQ(list.back()->index, count - 1);
        EXPECT_EQ(text_of(list.back()->addr->in4), text_of(fake_records.back().address));
        norv::free_if_addrs(head);
    }
}

TEST_F(FakeInterfaces, SystemFailuresPrintTheirLineAndLeaveHeadAlone)
{
    if_addrs sentinel{};
    // Head points to a local node, so the checks after each failure can prove that the caller's
    // pointer was not replaced.
    if_addrs *head = &sentinel;

    fake_failure = sys::wsa_enetdown;
    testing::internal::CaptureStderr();
    EXPECT_EQ(norv::ipv4_interfaces(&head), -1);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "getifaddrs: WSAIoctl(SIO_GET_INTERFACE_LIST) failed with error 10050: " +
                           std::string(norv::system_error_text(sys::wsa_enetdown)) + "\n");
    EXPECT_EQ(head, &sentinel);
    EXPECT_EQ(fake_calls, 1);  // only a short buffer is worth another try

    // The source works again from here on, which leaves opening the socket as the one step that
    // fails.
    fake_failure = 0;
    sockets_.set(&sys::socket_calls::open, [](int, int, int) {
        sys::set_last_socket_error(sys::wsa_emfile);
        return sys::invalid_socket;
    });
    testing::internal::CaptureStderr();
    EXPECT_EQ(norv::ipv4_interfaces(&head), -1);
    printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "getifaddrs: socket(AF_INET) failed with error 10024: " +
                           std::string(norv::system_error_text(sys::wsa_emfile)) + "\n");
    EXPECT_EQ(head, &sentinel);
}

TEST_F(FakeInterfaces, AllocationFailureGivesWholeListOrNothing)
{
    for (int i = 0; i < 4; ++i)
        add(sys::iff_up | sys::iff_broadcast, ipv4(10, 0, static_cast<uint8_t>(i), 1),
            ipv4(255, 255, 255, 0));
    // Moves the failure through the call one allocation at a time. Once nth is greater than the
    // number of allocations the call makes, nothing fails and all four entries must come back. A
    // shorter list reported as success would be caught at any position.
    for (uint64_t nth = 1; nth <= 30; ++nth) {
        SCOPED_TRACE(nth);
        if_addrs sentinel{};
        if_addrs *head = &sentinel;
        testing::internal::CaptureStderr();
        norv::mem_set_failure(nth, false);
        int result = norv::ipv4_interfaces(&head);
        // Disarmed straight after the call, so that allocations made by the checks and by the
        // capture are not the ones to fail.
        norv::mem_set_failure(0, false);
        testing::internal::GetCapturedStderr();
        if (result == -1) {
            EXPECT_EQ(head, &sentinel);
        } else {
            ASSERT_EQ(result, 0);
            EXPECT_EQ(entries(head).size(), 4u);
            norv::free_if_addrs(head);
        }
    }
}

// The real host: whatever the system lists, loopback never appears and each
// broadcast address is the directed broadcast of the interface's subnet.
TEST(RealInterfaces, NonLoopbackWithDirectedBroadcast)
{
    sys::interface_record raw[256];
    // Reads the host's records directly as the reference. The list under test is fetched a moment
    // later, so the comparison relies on the interfaces not changing in between.
    int raw_count = sys::list_interfaces(raw, 256);
    ASSERT_GE(raw_count, 0) << "error " << sys::last_socket_error();
    std::vector<sys::interface_record> expected;
    for (int i = 0; i < raw_count; ++i) {
        if (!(raw[i].flags & sys::iff_loopback))
            expected.push_back(raw[i]);
    }

    if_addrs *head = nullptr;
    ASSERT_EQ(norv::ipv4_interfaces(&head), 0);
    size_t i = 0;
    for (if_addrs *e = head; e != nullptr; e = e->next, ++i) {
        // Must come before expected[i] is read, since a list longer than the reference would index
        // past its end. The count check after the loop catches a list that is too short.
        ASSERT_LT(i, expected.size());
        SCOPED_TRACE(e->name);
        EXPECT_EQ(e->index, static_cast<int32_t>(i));
        EXPECT_EQ(e->flags & sys::iff_loopback, 0u);
        EXPECT_NE(e->addr->in4.addr[0], 127);
        EXPECT_EQ(e->flags, expected[i].flags);
        EXPECT_EQ(e->name, text_of(expected[i].address));
        if (e->flags & sys::iff_broadcast) {
            // The complement is computed as an int, so the cast is needed to drop its high bits.
            // With address byte 10, mask 255 gives 10 and mask 0 gives 255.
            for (int b = 0; b < 4; ++b)
                EXPECT_EQ(e->broadcast_addr->in4.addr[b],
                          static_cast<uint8_t>(e->addr->in4.addr[b] | ~e->netmask->addr[b]));
        } else {
            // Without the broadcast flag the address stays unset, which shows as family 0.
            EXPECT_EQ(e->broadcast_addr->family, 0);
        }
        std::printf("interface %d: %s/%s flags 0x%x broadcast %s\n", e->index, e->name,
                    text_of(*e->netmask).c_str(), e->flags,
                    text_of(e->broadcast_addr->in4).c_str());
    }
    EXPECT_EQ(i, expected.size());
    norv::free_if_addrs(head);
}

}  // namespace
