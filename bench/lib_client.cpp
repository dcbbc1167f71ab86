// Calls through the library's client handle with filters built on its XDR
// filters, decoding into caller-owned storage.
#include "lib_client.h"

#include <cstring>

#include "xdr/xdr.h"

namespace bench {

namespace {

constexpr norv_timeval call_timeout{25, 0};

// ECHO's argument and result: an XDR string of at most echo_max bytes; the
// object is the address of a char pointer.
norv_bool NORV_CALL echo_text(xdr_stream *stream, void *object)
{
    return norv::xdr_string(stream, object, echo_max);
}

struct blob_result {
    uint8_t *bytes;
    uint32_t length;
    uint32_t capacity;
};

norv_bool NORV_CALL blob_bytes(xdr_stream *stream, void *object)
{
    auto *b = static_cast<blob_result *>(object);
    return norv::xdr_bytes(stream, &b->bytes, &b->length, b->capacity);
}

}  // namespace

lib_client::lib_client(const char *host, uint32_t program, uint32_t version, const char *nettype)
    : handle_(clnt_create(host, program, version, nettype))
{}

lib_client::~lib_client()
{
    if (handle_ != nullptr)
        handle_->ops->destroy(handle_);
}

bool lib_client::server_address(uint8_t out[16]) const
{
    uint8_t address[128] = {};
    if (handle_ == nullptr || !handle_->ops->control(handle_, CTL_GET_SERVER_ADDR, address))
        return false;
    std::memcpy(out, address, 16);
    return true;
}

rpc_status lib_client::null_call()
{
    return handle_->ops->call(handle_, proc_null, xdr_void, nullptr, xdr_void, nullptr,
                              call_timeout);
}

rpc_status lib_client::echo(const char *text, char *answer)
{
    char *in = const_cast<char *>(text);
    char *out = answer;
    return handle_->ops->call(handle_, proc_echo, echo_text, &in, echo_text, &out, call_timeout);
}

rpc_status lib_client::blob(uint32_t n, uint8_t *destination, uint32_t capacity, uint32_t *length)
{
    blob_result result{destination, 0, capacity};
    rpc_status status =
        handle_->ops->call(handle_, proc_blob, xdr_u_int, &n, blob_bytes, &result, call_timeout);
    *length = result.length;
    return status;
}

}  // namespace bench
