// Tests of the binding-service message filters: the exact bytes of the two
// queries and of both remote-call argument forms (with the patched argument
// length), and the decoding of remote-call results into caller and library
// memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "support/hex_bytes.h"
#include "transport/rpcb_protocol.h"
#include "xdr/xdr.h"

namespace {

using norv_test::bytes;
using norv_test::hex;

// A memory stream over a buffer at a chosen offset from a 4-aligned start,
// so both the word and the byte variant of the memory stream are reached.
struct wire_stream {
    // Input or output plus offset must fit in 2200 bytes; the longest message here takes 1036.
    // Both buffer and the stream point into this array, so a wire_stream must not be copied or
    // moved.
    alignas(8) unsigned char storage[2200];
    unsigned char *buffer;
    xdr_stream stream;

    wire_stream(xdr_direction direction, uint32_t size, uint32_t offset = 0)
    {
        std::memset(storage, 0xEE, sizeof storage);
        buffer = storage + offset;
        norv::xdr_memory_create(&stream, buffer, size, direction);
    }
    wire_stream(const bytes &input, uint32_t offset = 0)
        : wire_stream(XD_DECODE, static_cast<uint32_t>(input.size()), offset)
    {
        // The input goes in after the delegated constructor, which fills the whole storage with
        // 0xEE and would overwrite anything copied earlier.
        std::memcpy(buffer, input.data(), input.size());
    }
    xdr_stream *get() { return &stream; }
    uint32_t used() { return stream.ops->get_position(&stream); }
    bytes written() { return bytes(buffer, buffer + used()); }
};

// Two ints as the arguments of a remote call.
struct two_ints {
    int32_t a;
    int32_t b;
};

norv_bool NORV_CALL xdr_two_ints(xdr_stream *stream, void *object)
{
    auto *pair = static_cast<two_ints *>(object);
    return xdr_int(stream, &pair->a) && xdr_int(stream, &pair->b);
}

norv_bool NORV_CALL xdr_text(xdr_stream *stream, void *object)
{
    // The object is a pointer to a char pointer, as xdr_string() expects, and the text may have at
    // most 100 characters.
    return norv::xdr_string(stream, object, 100);
}

norv_bool NORV_CALL xdr_failing(xdr_stream *, void *) { return 0; }

}  // namespace

TEST(RpcbQueries, GetportArgsAreFourUnits)
{
    // Program 100003 is 0x000186a3 on the wire, and the TCP protocol number is 6.
    norv::pmap_mapping mapping{100003, 3, norv::pmap_prot_tcp, 0};
    wire_stream out(XD_ENCODE, 64);
    ASSERT_TRUE(norv::xdr_pmap_getport_args(out.get(), &mapping));
    EXPECT_EQ(out.written(), hex("000186a3 00000003 00000006 00000000"));
}

TEST(RpcbQueries, GetaddrArgsCarryPaddedStringsAndFailWhenShort)
{
    char netid[] = "udp6", addr[] = "127.0.0.1.0.111", owner[] = "";
    // The address has 15 characters, so its length unit is 0x0f and one zero byte pads it to 16.
    // The empty owner still takes a length unit, which makes 8 + 8 + 20 + 4 = 40 bytes.
    norv::rpcb_record query{0x20000001, 2, netid, addr, owner};
    const bytes expected = hex("20000001 00000002 00000004 75647036"
                               "0000000f 3132372e302e302e312e302e31313100"
                               "00000000");
    wire_stream out(XD_ENCODE, 64);
    ASSERT_TRUE(norv::xdr_rpcb_getaddr_args(out.get(), &query));
    EXPECT_EQ(out.written(), expected);

    // Four bytes less leaves 36, so everything fits except the owner's length unit. The filter has
    // to report the failure of that last field too.
    wire_stream short_out(XD_ENCODE, static_cast<uint32_t>(expected.size() - 4));
    EXPECT_FALSE(norv::xdr_rpcb_getaddr_args(short_out.get(), &query));
}

// Both remote-call forms write the same units; the rpcbind form takes the
// inline path on an aligned buffer and the per-field path otherwise.
struct callit_case {
    const char *name;
    norv_bool(NORV_CALL *filter)(xdr_stream *, void *);
    // Offset from an 8-aligned start: 0 keeps the buffer aligned for whole units, 2 does not.
    uint32_t offset;
};
void PrintTo(const callit_case &c, std::ostream *os) { *os << c.name; }

class CallitArgs : public testing::TestWithParam<callit_case> {};

TEST_P(CallitArgs, PatchesTheArgumentLengthAndEndsAfterTheArguments)
{
    two_ints values{7, -1};
    // 0xDEAD is a wrong length on purpose. The filter must replace it, in the structure and on the
    // wire, with the 8 bytes that the two ints really took.
    norv::remote_call_args args{1, 2, 3, 0xDEAD, &values, xdr_two_ints};
    wire_stream out(XD_ENCODE, 64, GetParam().offset);
    ASSERT_TRUE(GetParam().filter(out.get(), &args));
    EXPECT_EQ(args.args_length, 8u);
    // Patching the length means going back in the stream. The trailer shows that the position was
    // then put back behind the arguments: otherwise it would land on top of them.
    uint32_t trailer = 0xCAFEF00D;
    ASSERT_TRUE(xdr_u_int(out.get(), &trailer));
    EXPECT_EQ(out.written(), hex("00000001 00000002 00000003 00000008"
                                 "00000007 ffffffff cafef00d"));

    // A length that is not the previous one is patched the same way.
    char text[] = "abcde";
    char *pointer = text;
    // Five characters take a length unit, the text and three bytes of padding: 4 + 5 + 3 = 12, or
    // 0x0c.
    norv::remote_call_args string_args{1, 2, 3, 0, &pointer, xdr_text};
    wire_stream again(XD_ENCODE, 64, GetParam().offset);
    ASSERT_TRUE(GetParam().filter(again.get(), &string_args));
    EXPECT_EQ(string_args.args_length, 12u);
    EXPECT_EQ(again.written(),
              hex("00000001 00000002 00000003 0000000c 00000005 6162636465000000"));
}

TEST_P(CallitArgs, FailsWhenTheArgumentsDoNotEncode)
{
    two_ints values{7, 8};
    norv::remote_call_args args{1, 2, 3, 0, &values, xdr_failing};
    wire_stream out(XD_ENCODE, 64, GetParam().offset);
    EXPECT_FALSE(GetParam().filter(out.get(), &args));

    // Room for the header and the length but not for the arguments.
    norv::remote_call_args tight{1, 2, 3, 0, &values, xdr_two_ints};
    // Three header units and the length take 16 of the 20 bytes. The first int still fits and the
    // second does not, so the failure comes in the middle of the arguments.
    wire_stream small(XD_ENCODE, 20, GetParam().offset);
    EXPECT_FALSE(GetParam().filter(small.get(), &tight));
}

TEST_P(CallitArgs, RefusesToDecode)
{
    two_ints values{};
    norv::remote_call_args args{0, 0, 0, 0, &values, xdr_two_ints};
    // The input is a complete, well-formed message, so only the direction of the stream can make
    // the filter fail.
    wire_stream in(hex("00000001 00000002 00000003 00000008 00000007 00000008"), GetParam().offset);
    EXPECT_FALSE(GetParam().filter(in.get(), &args));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CallitArgs,
    testing::Values(callit_case{"pmap_aligned", norv::xdr_pmap_callit_args, 0},
                    callit_case{"pmap_unaligned", norv::xdr_pmap_callit_args, 2},
                    callit_case{"rpcb_aligned", norv::xdr_rpcb_callit_args, 0},
                    callit_case{"rpcb_unaligned", norv::xdr_rpcb_callit_args, 2}),
    [](const testing::TestParamInfo<callit_case> &info) { return std::string(info.param.name); });

TEST(CallitResults, PortmapperResultAllocatesThePortAndFreesIt)
{
    int32_t result = 0;
    // A null port pointer asks the filter to allocate the port, which then belongs to the reply
    // until xdr_free() releases it and sets the pointer back to null.
    norv::pmap_call_result reply{nullptr, 0, &result, xdr_int};
    wire_stream in(hex("00000801 00000004 0000002a"));
    ASSERT_TRUE(norv::xdr_pmap_callit_result(in.get(), &reply));
    ASSERT_NE(reply.port_pointer, nullptr);
    EXPECT_EQ(*reply.port_pointer, 2049u);
    EXPECT_EQ(reply.results_length, 4u);
    EXPECT_EQ(result, 42);
    EXPECT_TRUE(xdr_free(norv::xdr_pmap_callit_result, &reply));
    EXPECT_EQ(reply.port_pointer, nullptr);

    // A caller's port variable is filled in place.
    uint32_t port = 0;
    // This reply is not passed to xdr_free(), since its port is a local variable and not an
    // allocation of the filter.
    norv::pmap_call_result own{&port, 0, &result, xdr_int};
    wire_stream again(hex("0000006f 00000004 00000001"));
    ASSERT_TRUE(norv::xdr_pmap_callit_result(again.get(), &own));
    EXPECT_EQ(own.port_pointer, &port);
    EXPECT_EQ(port, 111u);
}

TEST(CallitResults, ResultsFilterFailureFailsTheDecode)
{
    int32_t result = 0;
    // The port is decoded before the results, so the filter may already have allocated it when the
    // results fail. The reply is therefore freed after a failed decode as well; that return value
    // goes unchecked because xdr_failing returns 0 in every direction.
    norv::pmap_call_result reply{nullptr, 0, &result, xdr_failing};
    wire_stream in(hex("00000801 00000004 0000002a"));
    EXPECT_FALSE(norv::xdr_pmap_callit_result(in.get(), &reply));
    xdr_free(norv::xdr_pmap_callit_result, &reply);

    norv::rpcb_call_result short_reply{nullptr, 0, &result, xdr_int};
    wire_stream cut(hex("00000003 61626300 00000004"));  // the results are missing
    EXPECT_FALSE(norv::xdr_rpcb_callit_result(cut.get(), &short_reply));
    xdr_free(norv::xdr_rpcb_callit_result, &short_reply);
    EXPECT_EQ(short_reply.addr, nullptr);
}

TEST(CallitResults, RpcbindResultAllocatesTheAddressText)
{
    int32_t result = 0;
    norv::rpcb_call_result reply{nullptr, 0, &result, xdr_int};
    // 0x0d announces the 13 characters of the address, padded with three zero bytes to 16; the
    // results are 4 bytes long and hold 0x63 = 99.
    wire_stream in(hex("0000000d 3132372e302e302e312e382e31000000 00000004 00000063"));
    ASSERT_TRUE(norv::xdr_rpcb_callit_result(in.get(), &reply));
    ASSERT_NE(reply.addr, nullptr);
    EXPECT_STREQ(reply.addr, "127.0.0.1.8.1");
    EXPECT_EQ(result, 99);
    EXPECT_TRUE(xdr_free(norv::xdr_rpcb_callit_result, &reply));
    EXPECT_EQ(reply.addr, nullptr);
}

// The caller's address buffer is rpcb_callit_addr_size bytes: 1023
// characters fit, one more fails before anything is written past it.
TEST(CallitResults, CallerAddressBufferBoundsTheText)
{
    for (uint32_t length : {1023u, 1024u}) {
        SCOPED_TRACE(length);
        bytes wire = hex("00000000");
        // The length is written in big-endian order: 1023 becomes 03 ff and 1024 becomes 04 00.
        // Both round up to 1024 bytes of text, so the two messages differ only in this unit.
        wire[2] = static_cast<unsigned char>(length >> 8);
        wire[3] = static_cast<unsigned char>(length & 0xFF);
        wire.insert(wire.end(), (length + 3) / 4 * 4, 'a');
        const bytes tail = hex("00000004 00000005");
        wire.insert(wire.end(), tail.begin(), tail.end());

        // The 16 extra bytes are a guard zone. With its terminating null, a text of 1023
        // characters fills the 1024 bytes of the buffer exactly, while 1024 characters would need
        // one more and touch the first Z.
        std::vector<char> storage(norv::rpcb_callit_addr_size + 16, 'Z');
        int32_t result = 0;
        norv::rpcb_call_result reply{storage.data(), 0, &result, xdr_int};
        wire_stream in(wire);
        norv_bool decoded = norv::xdr_rpcb_callit_result(in.get(), &reply);
        EXPECT_EQ(decoded, length == 1023 ? 1 : 0);
        EXPECT_EQ(reply.addr, storage.data());
        if (decoded) {
            EXPECT_EQ(std::strlen(storage.data()), 1023u);
            EXPECT_EQ(result, 5);
        }
        for (size_t i = norv::rpcb_callit_addr_size; i < storage.size(); ++i)
            ASSERT_EQ(storage[i], 'Z') << "written past the buffer at " << i;
    }
}
