// Fuzz target: a reply message as a client receives it over UDP, decoded
// with a result filter of strings, byte strings, arrays and optional data,
// then mapped onto an rpc_error and released as the clients release it.
//
// Input: one selector byte (bits 0-1: misalignment of the buffer, which
// picks the memory stream's byte variant; bit 2: the text goes into a
// caller's buffer; bits 3-7: which result fields travel), then the datagram.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "rpc/enum_word.h"
#include "rpc/messages.h"
#include "sample_results.h"
#include "xdr/xdr.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    norv_fuzz::host_start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace norv_fuzz;
    input_reader in(data, size);
    const uint8_t selector = in.byte();
    const std::vector<uint8_t> datagram = in.rest();
    const size_t skew = selector & 3;
    const bool caller_text = (selector & 4) != 0;
    set_sample_shape(selector >> 3);

    // The datagram at the chosen distance from a 4-byte boundary.
    std::vector<uint32_t> storage(datagram.size() / 4 + 2);
    auto *buffer = reinterpret_cast<uint8_t *>(storage.data()) + skew;
    if (!datagram.empty())
        std::memcpy(buffer, datagram.data(), datagram.size());

    char text_buffer[sample_text_max + 1];
    sample_results results{};
    if (caller_text)
        results.text = text_buffer;

    rpc_msg reply{};
    accepted_reply &accepted = reply.body.reply.u.accepted;
    accepted.verf = norv::empty_credential;
    accepted.u.results.results_address = &results;
    accepted.u.results.results_filter = xdr_sample_results;

    xdr_stream stream{};
    norv::xdr_memory_create(&stream, buffer, static_cast<uint32_t>(datagram.size()), XD_DECODE);
    const bool decoded = norv::xdr_reply_message(&stream, &reply) != 0;
    // The stream never claims more than it was given.
    FUZZ_CHECK(stream.remaining <= datagram.size());
    const size_t consumed = datagram.size() - stream.remaining;

    const bool was_accepted = norv::enum_word(reply.body.reply.stat) == MSG_ACCEPTED;
    const bool was_success = was_accepted && norv::enum_word(accepted.stat) == SUCCESS;
    if (decoded) {
        FUZZ_CHECK(norv::enum_word(reply.mtype) == REPLY);
        rpc_error error{};
        norv::reply_to_error(&reply, &error);
        FUZZ_CHECK((error.status == RS_SUCCESS) == was_success);
        if (was_accepted)
            FUZZ_CHECK(accepted.verf.length <= norv::max_auth_bytes);
        if (was_success)
            check_round_trip(results, consumed);
    }

    // Release as a client does: the verifier of an accepted reply, then the
    // results through the caller's filter (a caller's buffer is not freed).
    if (was_accepted && accepted.verf.body != nullptr) {
        xdr_stream release{};
        release.direction = XD_FREE;
        FUZZ_CHECK(norv::xdr_opaque_auth(&release, &accepted.verf));
        FUZZ_CHECK(accepted.verf.body == nullptr);
    }
    if (caller_text)
        results.text = nullptr;
    FUZZ_CHECK(xdr_free(xdr_sample_results, &results));
    check_released(results);
    return 0;
}
