// Creation for a server whose port the host already knows: the walk over a
// transport class's entries as for creation by host name, but each entry
// resolves the host for its family and takes the given port, so nothing is
// asked of the host's binding service.
#include "client/create.h"
#include "client/transport_create.h"
#include "frame/alloc.h"
#include "frame/deadline.h"
#include "frame/thread_records.h"
#include "transport/host_addresses.h"
#include "transport/rpcb_lookup.h"

namespace norv {
namespace {

struct known_port_request {
    const char *host;
    uint16_t port;  // host order, never 0
    uint32_t program;
    uint32_t version;
    const norv_timeval *timeout;  // the creation's time-out, null for the default
};

// The first of the host's addresses for the entry that yields a client.
client_handle *create_for_entry(const netconfig *entry, const void *context)
{
    const auto *request = static_cast<const known_port_request *>(context);
    // The port as the resolver's decimal service text. std::to_chars is not
    // used: in unoptimised builds its instances would join the export table.
    char service[8] = {};
    char digits[8];
    int length = 0;
    for (unsigned value = request->port; value != 0; value /= 10)
        digits[length++] = static_cast<char>('0' + value % 10);
    for (int i = 0; i < length; ++i)
        service[i] = digits[length - 1 - i];
    sys::resolved_address *addresses = nullptr;
    int count = resolve_host_for_entry(request->host, service, entry, &addresses);
    // One time-out for the entry, shared by the connects to each of the
    // host's addresses in turn.
    const deadline connects(request->timeout != nullptr
                                ? *request->timeout
                                : norv_timeval{rpcb_default_timeout_seconds, 0});
    client_handle *client = nullptr;
    for (int i = 0; i < count && client == nullptr; ++i) {
        net_address server{};
        server.maxlen = server.len = static_cast<uint32_t>(addresses[i].address_length);
        server.bytes = addresses[i].address.bytes;
        // The stream client's connect is the only wait of this creation; a
        // datagram client exchanges nothing until its first call.
        const norv_timeval left = connects.left();
        client = clnt_transport_create(sys::invalid_socket, entry, &server, request->program,
                                       request->version, 0, 0, &left);
    }
    mem_free(addresses);
    return client;
}

}  // namespace
}  // namespace norv

extern "C" {

NORV_API client_handle *NORV_CALL norv_clnt_create_addr(const char *host, uint16_t port,
                                                        uint32_t program, uint32_t version,
                                                        const char *nettype,
                                                        const norv_timeval *timeout)
{
    using namespace norv;
    if (port == 0) {
        fail_creation(RS_UNKNOWN_ADDRESS);
        return nullptr;
    }
    const known_port_request request{host, port, program, version, timeout};
    return clnt_class_create(nettype, create_for_entry, &request);
}

}  // extern "C"
