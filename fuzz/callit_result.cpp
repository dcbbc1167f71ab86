// Fuzz target: answers to the broadcast's remote calls, decoded as the
// broadcast decodes them: a reply message whose results are an rpcbind
// (version 3) or portmapper (version 2) CALLIT result wrapped around the
// caller's results, then released with the reply filter and the caller's
// filter in the free direction.
//
// Input: a selector byte (bit 0: portmapper; bit 1: the decoder allocates
// the port instead of using the caller's storage; bits 3-7: the caller's
// result fields), then the datagram. The rpcbind address text always goes
// into the caller's buffer, as in the broadcast: allocated, its length would
// be unbounded.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "rpc/enum_word.h"
#include "rpc/messages.h"
#include "sample_results.h"
#include "transport/rpcb_protocol.h"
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
    const bool portmapper = (selector & 1) != 0;
    const bool allocated = (selector & 2) != 0;
    set_sample_shape(selector >> 3);
    std::vector<uint8_t> datagram = in.rest();
    std::vector<uint32_t> storage(datagram.size() / 4 + 1);
    if (!datagram.empty())
        std::memcpy(storage.data(), datagram.data(), datagram.size());

    // The broadcast's own storage for what the binding service names.
    char addr_buffer[norv::rpcb_callit_addr_size];
    std::memset(addr_buffer, 0x5A, sizeof addr_buffer);
    uint32_t port = 0;
    sample_results results{};
    norv::rpcb_call_result rpcb{addr_buffer, 0, &results, xdr_sample_results};
    norv::pmap_call_result pmap{allocated ? nullptr : &port, 0, &results, xdr_sample_results};

    rpc_msg reply{};
    accepted_reply &accepted = reply.body.reply.u.accepted;
    accepted.verf = norv::empty_credential;
    if (portmapper) {
        accepted.u.results.results_address = &pmap;
        accepted.u.results.results_filter = norv::xdr_pmap_callit_result;
    } else {
        accepted.u.results.results_address = &rpcb;
        accepted.u.results.results_filter = norv::xdr_rpcb_callit_result;
    }

    xdr_stream stream{};
    norv::xdr_memory_create(&stream, storage.data(), static_cast<uint32_t>(datagram.size()),
                            XD_DECODE);
    const bool decoded = norv::xdr_reply_message(&stream, &reply) != 0;
    const size_t consumed = datagram.size() - stream.remaining;
    const bool success = decoded && norv::enum_word(reply.body.reply.stat) == MSG_ACCEPTED &&
                         norv::enum_word(accepted.stat) == SUCCESS;
    if (success) {
        if (portmapper) {
            FUZZ_CHECK(pmap.port_pointer != nullptr);
        } else {
            // A text in the caller's buffer fits it with its terminator.
            FUZZ_CHECK(rpcb.addr != nullptr);
            FUZZ_CHECK(rpcb.addr == addr_buffer);
            FUZZ_CHECK(std::strlen(rpcb.addr) < sizeof addr_buffer);
        }
        check_round_trip(results, consumed);
    }

    // The broadcast's release: the reply with a void results filter (the
    // verifier), then the caller's results; then what the CALLIT filters
    // allocated themselves.
    stream.direction = XD_FREE;
    if (norv::enum_word(reply.body.reply.stat) == MSG_ACCEPTED)
        accepted.u.results.results_filter = xdr_void;
    if (decoded || norv::enum_word(reply.mtype) == REPLY)
        norv::xdr_reply_message(&stream, &reply);
    else if (accepted.verf.body != nullptr)
        norv::xdr_opaque_auth(&stream, &accepted.verf);
    FUZZ_CHECK(xdr_free(xdr_sample_results, &results));
    check_released(results);
    if (allocated) {
        stream.direction = XD_FREE;
        norv::xdr_reference(&stream, &pmap.port_pointer, sizeof(uint32_t), xdr_u_long);
        FUZZ_CHECK(pmap.port_pointer == nullptr);
    }
    return 0;
}
