// The rows of the reply mapping that no successful decode reaches (a reply
// status other than accepted and denied, a denial for an unknown reason);
// the decodable rows are in rpc_reply_message.
#include <gtest/gtest.h>

#include "rpc/enum_word.h"
#include "rpc/messages.h"

namespace {

TEST(reply_to_error, undecodable_statuses_fail_with_their_details)
{
    struct row {
        int32_t reply;
        int32_t reject;
        int32_t detail1;
        int32_t detail2;  // 0x2222: left as it was
    };
    const row rows[] = {
        {2, 0, 2, 0x2222},
        {-1, 0, -1, 0x2222},
        {0x7FFFFFFF, 0, 0x7FFFFFFF, 0x2222},
        {MSG_DENIED, 7, MSG_DENIED, 7},
        {MSG_DENIED, -3, MSG_DENIED, -3},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.reply << "/" << r.reject);
        rpc_msg reply{};
        reply.mtype = REPLY;
        norv::set_enum_word(reply.body.reply.stat, r.reply);
        norv::set_enum_word(reply.body.reply.u.rejected.stat, r.reject);
        rpc_error error{};
        error.status = RS_SUCCESS;
        error.u1.detail1 = 0x1111;
        error.u2.detail2 = 0x2222;
        norv::reply_to_error(&reply, &error);
        EXPECT_EQ(error.status, RS_FAILED);
        EXPECT_EQ(error.u1.detail1, r.detail1);
        EXPECT_EQ(error.u2.detail2, r.detail2);
    }
}

}  // namespace
