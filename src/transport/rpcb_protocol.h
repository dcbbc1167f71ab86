// The messages the library sends to a host's binding service (program 100000
// on port 111): the portmapper GETPORT and rpcbind GETADDR queries, and the
// remote-call (CALLIT) arguments and results that the broadcast call uses.
#pragma once

#include <cstdint>

#include "norv.h"

namespace norv {

inline constexpr uint32_t PMAP_PROG = 100000;
inline constexpr uint32_t PMAP_VERS = 2;
inline constexpr uint32_t PMAPPROC_GETPORT = 3;
inline constexpr uint32_t PMAPPROC_CALLIT = 5;
inline constexpr uint32_t RPCBPROG = 100000;
inline constexpr uint32_t RPCBVERS = 3;
inline constexpr uint32_t RPCBVERS4 = 4;
inline constexpr uint32_t RPCBPROC_GETADDR = 3;
inline constexpr uint32_t RPCBPROC_CALLIT = 5;
// The port of the binding service, as a resolver service name.
inline constexpr const char *rpcb_service = "111";

// Protocol numbers of a portmapper mapping.
inline constexpr uint32_t pmap_prot_tcp = 6;
inline constexpr uint32_t pmap_prot_udp = 17;

// A portmapper mapping; port is 0 in a query.
struct pmap_mapping {
    uint32_t prog;
    uint32_t vers;
    uint32_t prot;
    uint32_t port;
};

// An rpcbind registration record; the texts are never null when encoded.
struct rpcb_record {
    uint32_t r_prog;
    uint32_t r_vers;
    char *r_netid;
    char *r_addr;   // universal address; "" when unknown
    char *r_owner;  // "" in a query
};

// The arguments of a remote call, for both CALLIT versions.
struct remote_call_args {
    uint32_t prog;
    uint32_t vers;
    uint32_t proc;
    uint32_t args_length;  // bytes of the encoded arguments; set by the encoder
    void *args;
    xdr_filter args_filter;
};

// The result of a portmapper (version 2) remote call.
struct pmap_call_result {
    uint32_t *port_pointer;  // receives the program's port; allocated when null
    uint32_t results_length;
    void *results;
    xdr_filter results_filter;
};

// The size of a caller's buffer for the address of an rpcbind remote-call
// result: texts of up to 1023 characters fit.
inline constexpr uint32_t rpcb_callit_addr_size = 1024;

// The result of an rpcbind (version 3) remote call.
struct rpcb_call_result {
    char *addr;  // universal address of the server; allocated when null
    uint32_t results_length;
    void *results;
    xdr_filter results_filter;
};

// object: pmap_mapping.
norv_bool NORV_CALL xdr_pmap_getport_args(xdr_stream *stream, void *object);
// object: rpcb_record.
norv_bool NORV_CALL xdr_rpcb_getaddr_args(xdr_stream *stream, void *object);
// object: remote_call_args. Encode only: the argument length is written as
// a placeholder and patched once the arguments are encoded, so the stream
// must be able to tell and set its position (a memory stream).
norv_bool NORV_CALL xdr_pmap_callit_args(xdr_stream *stream, void *object);
norv_bool NORV_CALL xdr_rpcb_callit_args(xdr_stream *stream, void *object);
// object: pmap_call_result. Decodes the port, the length and the results.
norv_bool NORV_CALL xdr_pmap_callit_result(xdr_stream *stream, void *object);
// object: rpcb_call_result. When addr is a caller's buffer it must hold
// rpcb_callit_addr_size bytes, and a longer text fails the decode.
norv_bool NORV_CALL xdr_rpcb_callit_result(xdr_stream *stream, void *object);

}  // namespace norv
