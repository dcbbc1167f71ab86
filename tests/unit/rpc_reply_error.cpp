// The mapping of a reply status that no decode produces (reply_stat other
// than accepted and denied); the decodable rows are in rpc_reply_message.
#include <gtest/gtest.h>

#include "rpc/messages.h"

namespace {

TEST(reply_to_error, unknown_reply_stat_fails_with_it_as_first_detail)
{
    for (int32_t stat : {2, -1, 0x7FFFFFFF}) {
        SCOPED_TRACE(stat);
        rpc_msg reply{};
        reply.mtype = REPLY;
        reply.body.reply.stat = static_cast<reply_stat>(stat);
        rpc_error error{};
        error.status = RS_SUCCESS;
        error.u1.detail1 = 0x1111;
        error.u2.detail2 = 0x2222;
        norv::reply_to_error(&reply, &error);
        EXPECT_EQ(error.status, RS_FAILED);
        EXPECT_EQ(error.u1.detail1, stat);
        EXPECT_EQ(error.u2.detail2, 0x2222);
    }
}

}  // namespace
