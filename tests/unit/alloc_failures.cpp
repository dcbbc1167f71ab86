// Allocation failures in every scenario that allocates: decoding composite
// results, the datagram and stream clients (creation, call, release),
// creation by host name, the rpcbind lookup, the netconfig reader, the
// broadcast call, the Unix authenticator and the per-thread records. Each
// allocation of a scenario fails in turn; the scenario must end in one of
// its documented failures (status and message), close every socket it
// opened, leak nothing (LeakSanitizer in the ASan build) and leave the
// library able to do the same work again without failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/broadcast.h"
#include "client/create.h"
#include "client/transport_create.h"
#include "frame/alloc.h"
#include "frame/shims.h"
#include "frame/sys.h"
#include "frame/thread_records.h"
#include "rpc/auth.h"
#include "rpc/messages.h"
#include "support/failure_sweep.h"
#include "support/fake_binder.h"
#include "support/loopback_peer.h"
#include "support/netconfig_file.h"
#include "support/socket_override.h"
#include "transport/address.h"
#include "transport/netconfig.h"
#include "transport/netconfig_class.h"
#include "transport/rpcb_cache.h"
#include "transport/rpcb_lookup.h"
#include "xdr/xdr.h"

namespace sys = norv::sys;
using norv_test::bytes;
using norv_test::captured_output;
using norv_test::failure_plan;
using norv_test::failure_window;
using norv_test::socket_census;

namespace {

constexpr uint32_t test_prog = 0x20000777;
constexpr uint32_t test_vers = 2;
constexpr const char *binder_host = "alloc-fake.invalid";
// Long enough for a loopback peer under any sanitizer; a stream call whose
// reply could not be taken waits this long for another.
const norv_timeval call_time{2, 0};

// ---- Results of composite filters ---------------------------------------

struct node {
    int32_t value;
    char *label;
    node *next;
};

struct results {
    char *text;
    uint8_t *blob;
    uint32_t blob_length;
    int32_t *numbers;
    uint32_t number_count;
    node *list;
};

norv_bool NORV_CALL xdr_node(xdr_stream *stream, void *object)
{
    auto *n = static_cast<node *>(object);
    return xdr_int(stream, &n->value) && norv::xdr_string(stream, &n->label, 64) &&
           xdr_pointer(stream, &n->next, sizeof(node), xdr_node);
}

norv_bool NORV_CALL xdr_results(xdr_stream *stream, void *object)
{
    auto *r = static_cast<results *>(object);
    return norv::xdr_string(stream, &r->text, 64) &&
           norv::xdr_bytes(stream, &r->blob, &r->blob_length, 64) &&
           norv::xdr_array(stream, &r->numbers, &r->number_count, 16, sizeof(int32_t), xdr_int) &&
           xdr_pointer(stream, &r->list, sizeof(node), xdr_node);
}

// The wire form of {"hi", 3 bytes, {7, 8}, list "x" -> "yz"}, and the
// filter of each allocation its decode makes, in order.
bytes encoded_results()
{
    bytes out;
    norv_test::put_opaque(out, {'h', 'i'});
    norv_test::put_opaque(out, {1, 2, 3});
    norv_test::put32(out, 2);
    norv_test::put32(out, 7);
    norv_test::put32(out, 8);
    for (const char *label : {"x", "yz"}) {
        norv_test::put32(out, 1);
        norv_test::put32(out, 5);
        norv_test::put_opaque(out, bytes(label, label + std::strlen(label)));
    }
    norv_test::put32(out, 0);
    return out;
}
const std::vector<std::string> results_allocations = {
    "xdr_string", "xdr_bytes",     "xdr_array", "xdr_reference",
    "xdr_string", "xdr_reference", "xdr_string"};

bool results_complete(const results &r)
{
    return r.text != nullptr && std::strcmp(r.text, "hi") == 0 && r.blob_length == 3 &&
           r.number_count == 2 && r.numbers[1] == 8 && r.list != nullptr &&
           std::strcmp(r.list->label, "x") == 0 && r.list->next != nullptr &&
           std::strcmp(r.list->next->label, "yz") == 0 && r.list->next->next == nullptr;
}

bool results_released(const results &r)
{
    return r.text == nullptr && r.blob == nullptr && r.numbers == nullptr && r.list == nullptr;
}

// The message of the allocation that failed: the one that fails first stops
// the decode, so exactly one is printed.
std::string expected_message(const std::vector<std::string> &sites, const failure_plan &plan)
{
    if (!plan.failing() || plan.fail_at > sites.size())
        return "";
    return sites[plan.fail_at - 1] + ": out of memory";
}

// ---- Program servers on loopback ------------------------------------------

// Every call to the test program is answered with the composite results.
bytes program_reply(const bytes &message)
{
    norv_test::parsed_call call;
    if (!norv_test::parse_call(message, &call))
        return {};
    if (call.prog != test_prog || call.vers != test_vers)
        return norv_test::accepted(call.xid, PROG_UNAVAIL);
    // A verifier with a body, which the client decodes (and frees) too.
    return norv_test::accepted(call.xid, SUCCESS, encoded_results(), AUTH_NONE, {9, 9, 9, 9});
}

struct program_servers {
    norv_test::udp_peer udp{sys::af_inet,
                            [](norv_test::udp_peer &peer, const norv_test::udp_peer::datagram &d) {
                                peer.reply(d, program_reply(d.data));
                            }};
    norv_test::tcp_peer tcp{sys::af_inet, [](sys::socket_t connection) {
                                bytes record;
                                while (norv_test::read_record(connection, &record, 3000))
                                    norv_test::send_all(
                                        connection, norv_test::as_record(program_reply(record)));
                            }};
    bool ok() const { return udp.ok() && tcp.ok(); }
};

// The calling thread's records and the process-wide state are built here,
// outside the window, or rebuilt inside it on purpose (final release).
void warm_thread_records()
{
    norv::get_create_error();
    norv::get_netconfig_error();
    norv::get_broadcast_callback();
}

void reset_process_state()
{
    finalReleaseLibnorvResources();
    warm_thread_records();
}

create_error creation_failure() { return *norv::get_create_error(); }

// Two codes say "no memory": the runtime's (client creation) and the
// resolver layer's (the lookup's list of resolved addresses). A lookup whose
// own result cannot be allocated reports, as documented, the detail of its
// rpcbind client's last exchange instead, which succeeded: 0.
void expect_no_memory_detail(const create_error &e, bool after_exchange = false)
{
    const int32_t n = e.detail.u1.error_number;
    EXPECT_TRUE(n == ENOMEM || n == sys::wsa_not_enough_memory || (after_exchange && n == 0))
        << "error number " << n;
}

// One call of procedure 1 with the composite results, then their release;
// the results must be all there or, after a failed call, all released.
rpc_status call_and_release(client_handle *client)
{
    results r{};
    rpc_status status = client->ops->call(client, 1, xdr_void, nullptr, xdr_results, &r, call_time);
    if (status == RS_SUCCESS) {
        EXPECT_TRUE(results_complete(r));
    }
    EXPECT_TRUE(client->ops->free_results(client, xdr_results, &r));
    EXPECT_TRUE(results_released(r));
    return status;
}

}  // namespace

// ---- Decoding ---------------------------------------------------------------

// A reply with a verifier body and composite results, decoded from memory:
// each failing allocation prints its filter's message and fails the decode,
// and the free pass over the partly filled record releases all of it.
TEST(AllocationFailures, ReplyDecodeReportsTheFilterAndFreesThePartialResults)
{
    warm_thread_records();
    const bytes reply =
        norv_test::accepted(0x1234, SUCCESS, encoded_results(), AUTH_NONE, {5, 6, 7, 8});
    std::vector<std::string> sites = {"xdr_bytes"};  // the verifier
    sites.insert(sites.end(), results_allocations.begin(), results_allocations.end());

    norv_test::sweep_allocation_failures("reply decode", [&](const failure_plan &plan) -> uint64_t {
        std::vector<uint8_t> buffer(reply);
        results r{};
        rpc_msg message{};
        accepted_reply &accepted = message.body.reply.u.accepted;
        accepted.verf = norv::empty_credential;
        accepted.u.results.results_address = &r;
        accepted.u.results.results_filter = xdr_results;
        xdr_stream stream{};
        norv::xdr_memory_create(&stream, buffer.data(), static_cast<uint32_t>(buffer.size()),
                                XD_DECODE);

        captured_output output;
        failure_window window(plan);
        norv_bool decoded = norv::xdr_reply_message(&stream, &message);
        uint64_t made = window.close();
        output.finish();

        EXPECT_EQ(decoded != 0, !plan.failing());
        EXPECT_EQ(output.out(), expected_message(sites, plan));
        if (decoded) {
            EXPECT_TRUE(results_complete(r));
        }
        stream.direction = XD_FREE;
        EXPECT_TRUE(norv::xdr_opaque_auth(&stream, &accepted.verf));
        EXPECT_TRUE(xdr_free(xdr_results, &r));
        EXPECT_EQ(accepted.verf.body, nullptr);
        EXPECT_TRUE(results_released(r));
        return made;
    });
}

// ---- Client creation on a transport, a call and the release ---------------

struct transport_case {
    const char *name;
    const char *netid;
    uint32_t semantics;
};

void PrintTo(const transport_case &c, std::ostream *os) { *os << c.name; }

class TransportClient : public testing::TestWithParam<transport_case> {};

// The client is made with fresh process-wide state each time (tables,
// events, the null authenticator), so their allocations fail too. A failed
// creation reports RS_SYSTEM_ERROR with the runtime's "no memory" number
// and, where the kind documents one, its message, and the socket opened
// for it is closed. A made client calls: a result allocation that fails
// prints its filter's message and the call fails to decode (the stream
// client, whose reply header did not decode, skips the record and times
// out waiting for another), and the release frees what was decoded.
TEST_P(TransportClient, CreationCallAndDestroyUnderAllocationFailures)
{
    socket_census sockets;
    program_servers servers;
    ASSERT_TRUE(servers.ok());
    const bool datagram = GetParam().semantics == norv::tpi_clts;
    const norv_test::entry_storage entry(GetParam().netid, GetParam().semantics, "inet",
                                         datagram ? "udp" : "tcp");
    sys::sockaddr_any server = datagram ? servers.udp.address() : servers.tcp.address();
    net_address address = norv_test::as_net_address(server, sys::af_inet);
    const int descriptors = norv_test::open_descriptors();
    std::vector<std::string> call_allocations = {"xdr_bytes"};  // the verifier
    call_allocations.insert(call_allocations.end(), results_allocations.begin(),
                            results_allocations.end());
    uint64_t creation_allocations = 0;  // counted by the run without failures

    norv_test::sweep_allocation_failures(
        GetParam().name, [&](const failure_plan &plan) -> uint64_t {
            reset_process_state();
            sockets.reset();
            uint64_t made;
            bool created;
            rpc_status status = RS_SUCCESS;
            std::string out, err;
            {
                captured_output output;
                failure_window window(plan);
                client_handle *client = norv::clnt_transport_create(
                    sys::invalid_socket, entry.get(), &address, test_prog, test_vers, 0, 0);
                created = client != nullptr;
                if (!plan.failing())
                    creation_allocations = window.so_far();
                if (created) {
                    EXPECT_STREQ(client->netid, GetParam().netid);
                    EXPECT_STREQ(client->device, entry.device.c_str());
                    status = call_and_release(client);
                    client->ops->destroy(client);
                }
                made = window.close();
                output.finish();
                out = output.out();
                err = output.err();
            }
            if (!created) {
                EXPECT_TRUE(plan.failing());
                create_error e = creation_failure();
                EXPECT_EQ(e.status, RS_SYSTEM_ERROR);
                expect_no_memory_detail(e);
                if (datagram) {
                    EXPECT_TRUE(out.empty() || out == "clnt_dg_create: out of memory") << out;
                    EXPECT_EQ(err, "");
                } else {
                    EXPECT_TRUE(out.empty() || out == "xdrrec_create: out of memory") << out;
                    EXPECT_TRUE(err.empty() || err == "clnt_vc_create : out of memory") << err;
                }
            } else if (status != RS_SUCCESS) {
                // The allocations of a call follow those of a whole creation:
                // the reply's verifier, then the results' in wire order.
                EXPECT_GT(plan.fail_at, creation_allocations);
                const uint64_t site = plan.fail_at - creation_allocations;
                EXPECT_EQ(out, expected_message(call_allocations, {site, plan.fail_rest}));
                // Both kinds end the call at once when its own reply cannot be
                // decoded, the verifier's allocation included.
                EXPECT_EQ(status, RS_CANT_DECODE_RES);
            } else {
                EXPECT_EQ(out, "");
            }
            EXPECT_EQ(sockets.still_open(), 0);
            if (descriptors >= 0) {
                EXPECT_EQ(norv_test::open_descriptors_settled(descriptors, 2000), descriptors);
            }

            // Whatever failed, the library is whole: the same work succeeds.
            if (plan.failing()) {
                client_handle *again = norv::clnt_transport_create(
                    sys::invalid_socket, entry.get(), &address, test_prog, test_vers, 0, 0);
                EXPECT_NE(again, nullptr);
                if (again != nullptr) {
                    EXPECT_EQ(call_and_release(again), RS_SUCCESS);
                    again->ops->destroy(again);
                }
            }
            return made;
        });
}

INSTANTIATE_TEST_SUITE_P(Kinds, TransportClient,
                         testing::Values(transport_case{"datagram", "udp", norv::tpi_clts},
                                         transport_case{"stream", "tcp", norv::tpi_cots_ord}),
                         [](const testing::TestParamInfo<transport_case> &info) {
                             return std::string(info.param.name);
                         });

// ---- Creation by host name and the lookup -----------------------------------

// Statuses a failed allocation may leave after creation by host name or a
// lookup, each for its reason:
// - RS_SYSTEM_ERROR: a client (to rpcbind or the program) or the lookup's
//   own result could not be allocated;
// - RS_UNKNOWN_PROTO: the class iteration could not start or ended early,
//   or the "udp" entry for the portmapper query could not be fetched;
// - RS_UNKNOWN_HOST: no client could be made at the cached address of the
//   binding service, which is then dropped from the cache, and the host
//   does not resolve;
// - RS_CANT_DECODE_RES: rpcbind's answer text could not be allocated;
// - RS_ADDR_CONVERSION_FAILED: its conversion to an address could not.
const std::set<int> lookup_failures = {RS_SYSTEM_ERROR, RS_UNKNOWN_PROTO, RS_UNKNOWN_HOST,
                                       RS_CANT_DECODE_RES, RS_ADDR_CONVERSION_FAILED};

struct creation_case {
    const char *name;
    const char *nettype;
    bool portmapper_knows;  // else PROG_UNAVAIL, and rpcbind version 4 answers
};

void PrintTo(const creation_case &c, std::ostream *os) { *os << c.name; }

class HostCreation : public testing::TestWithParam<creation_case> {};

TEST_P(HostCreation, CreationByHostNameUnderAllocationFailures)
{
    const creation_case &c = GetParam();
    socket_census sockets;
    program_servers servers;
    ASSERT_TRUE(servers.ok());
    const bool over_tcp = std::strcmp(c.nettype, "tcp") == 0;
    const uint16_t port = over_tcp ? servers.tcp.port() : servers.udp.port();
    const std::string uaddr =
        norv_test::uaddr_of(over_tcp ? servers.tcp.address() : servers.udp.address(), sys::af_inet);
    norv_test::fake_binder binder(sys::af_inet,
                                  norv_test::by_version(c.portmapper_knows
                                                            ? norv_test::port_reply(port)
                                                            : norv_test::status_reply(PROG_UNAVAIL),
                                                        norv_test::uaddr_reply(uaddr), nullptr));
    ASSERT_TRUE(binder.ok());
    norv_test::netconfig_file netconfig("udp tpi_clts v inet udp /dev/udp -\n"
                                        "tcp tpi_cots_ord v inet tcp /dev/tcp -\n");

    norv_test::sweep_allocation_failures(c.name, [&](const failure_plan &plan) -> uint64_t {
        reset_process_state();
        binder.cache(binder_host);
        sockets.reset();
        uint64_t made;
        client_handle *client;
        {
            failure_window window(plan);
            client = clnt_create_timed(binder_host, test_prog, test_vers, c.nettype, &call_time);
            made = window.close();
        }
        if (client == nullptr) {
            EXPECT_TRUE(plan.failing());
            create_error e = creation_failure();
            EXPECT_EQ(lookup_failures.count(e.status), 1u) << "status " << e.status;
            if (e.status == RS_SYSTEM_ERROR)
                expect_no_memory_detail(e, true);
        } else {
            EXPECT_EQ(call_and_release(client), RS_SUCCESS);
            client->ops->destroy(client);
        }
        EXPECT_EQ(sockets.still_open(), 0);
        return made;
    });
    norv::rpcb_cache_release();
}

INSTANTIATE_TEST_SUITE_P(Classes, HostCreation,
                         testing::Values(creation_case{"udp_portmapper", "udp", true},
                                         creation_case{"tcp_portmapper", "tcp", true},
                                         creation_case{"udp_rpcbind", "udp", false}),
                         [](const testing::TestParamInfo<creation_case> &info) {
                             return std::string(info.param.name);
                         });

// The lookup on its own, through rpcbind version 4 after the portmapper's
// PROG_UNAVAIL: a result is the program's address, a failure one of the
// lookup's documented statuses, and the datagram client it hands back is
// the caller's to destroy.
TEST(AllocationFailures, RpcbindLookupGivesTheAddressOrADocumentedStatus)
{
    socket_census sockets;
    program_servers servers;
    ASSERT_TRUE(servers.ok());
    const std::string uaddr = norv_test::uaddr_of(servers.udp.address(), sys::af_inet);
    norv_test::fake_binder binder(sys::af_inet,
                                  norv_test::by_version(norv_test::status_reply(PROG_UNAVAIL),
                                                        norv_test::uaddr_reply(uaddr), nullptr));
    ASSERT_TRUE(binder.ok());
    const norv_test::entry_storage udp("udp", norv::tpi_clts, "inet", "udp");
    const sys::sockaddr_any expected = servers.udp.address();

    norv_test::sweep_allocation_failures(
        "rpcbind lookup", [&](const failure_plan &plan) -> uint64_t {
            reset_process_state();
            binder.cache(binder_host);
            sockets.reset();
            client_handle *client = nullptr;
            net_address *found;
            uint64_t made;
            {
                failure_window window(plan);
                found = norv::rpcb_find_address(test_prog, test_vers, udp.get(), binder_host,
                                                &client, &call_time);
                made = window.close();
            }
            if (found == nullptr) {
                EXPECT_TRUE(plan.failing());
                EXPECT_EQ(client, nullptr);
                create_error e = creation_failure();
                EXPECT_EQ(lookup_failures.count(e.status), 1u) << "status " << e.status;
            } else {
                EXPECT_GE(found->len, 8u);
                if (found->len >= 8) {
                    EXPECT_EQ(std::memcmp(found->bytes, &expected, 8), 0)
                        << "family, port and address";
                }
                EXPECT_NE(client, nullptr);
                if (client != nullptr)
                    client->ops->destroy(client);
                norv::net_address_free(found);
            }
            EXPECT_EQ(sockets.still_open(), 0);
            return made;
        });
    norv::rpcb_cache_release();
}

// ---- The netconfig reader -------------------------------------------------

// Under a failing allocation a class iteration starts or not, and yields
// entries of those it yields without failures, in their order: in file
// order a leading part (documented: null, or the end of the iteration, with
// nothing left allocated). The search by netid gives the entry or nothing.
TEST(AllocationFailures, NetconfigReaderYieldsALeadingPartOrNothing)
{
    warm_thread_records();
    norv_test::netconfig_file netconfig("# test transports\n"
                                        "udp6 tpi_clts v inet6 udp - lib1,lib2\n"
                                        "tcp6 tpi_cots_ord v inet6 tcp - -\n"
                                        "udp tpi_clts v inet udp /dev/udp -\n"
                                        "tcp tpi_cots_ord v inet tcp /dev/tcp a\\,b,c\n");
    struct reader_case {
        const char *name;
        const char *netpath;  // null: unset
        const char *nettype;
        std::vector<std::string> all;
    };
    const reader_case cases[] = {
        {"file order", nullptr, "netpath", {"udp6", "tcp6", "udp", "tcp"}},
        {"NETPATH order", "tcp:udp6:bogus:udp", "netpath", {"tcp", "udp6", "udp"}},
        {"class udp", nullptr, "udp", {"udp6", "udp"}},
    };
    for (const reader_case &c : cases) {
        norv_test::scoped_environment netpath("NETPATH", c.netpath);
        norv_test::sweep_allocation_failures(c.name, [&](const failure_plan &plan) -> uint64_t {
            std::vector<std::string> got;
            uint64_t made;
            {
                failure_window window(plan);
                norv::nettype_iterator *it = norv::nettype_iter_begin(c.nettype);
                if (it != nullptr) {
                    while (norv::netconfig *e = norv::nettype_iter_next(it))
                        got.push_back(e->netid);
                    norv::nettype_iter_end(it);
                }
                norv::netconfig *tcp = norv::netconfig_find("tcp");
                if (tcp != nullptr) {
                    EXPECT_STREQ(tcp->netid, "tcp");
                    EXPECT_EQ(tcp->lookup_count, 2u);
                    if (tcp->lookup_count == 2) {
                        EXPECT_STREQ(tcp->lookups[0], "a,b");
                    }
                    norv::netconfig_entry_free(tcp);
                } else {
                    EXPECT_TRUE(plan.failing());
                }
                made = window.close();
            }
            if (c.netpath == nullptr) {
                EXPECT_LE(got.size(), c.all.size());
                EXPECT_TRUE(std::equal(got.begin(), got.end(), c.all.begin())) << c.name;
            } else {
                // In NETPATH order a name whose search fails is passed over
                // like a name that is not in the file.
                auto at = c.all.begin();
                for (const std::string &netid : got) {
                    at = std::find(at, c.all.end(), netid);
                    EXPECT_NE(at, c.all.end()) << netid << " out of order";
                    if (at == c.all.end())
                        break;
                    ++at;
                }
            }
            if (!plan.failing()) {
                EXPECT_EQ(got, c.all);
            }
            return made;
        });
    }
}

// ---- The broadcast --------------------------------------------------------

namespace {

// One broadcast-capable interface; the library's datagrams to its subnet go
// to a peer on loopback instead, and waits are cut short.
sys::interface_record fake_interface;
sys::sockaddr_any broadcast_peer;
std::atomic<int> broadcasts_sent{0};

int one_interface(sys::interface_record *records, int capacity)
{
    if (capacity < 1) {
        sys::set_last_socket_error(sys::wsa_efault);
        return -1;
    }
    records[0] = fake_interface;
    return 1;
}

// Only datagrams to the fake subnet's broadcast address are redirected; the
// peer's answers go through the same table.
int redirected_sendto(sys::socket_t s, const void *data, int length, const void *to, int to_length)
{
    static const uint8_t subnet_broadcast[4] = {192, 0, 2, 255};
    sys::sockaddr_in4 destination{};
    std::memcpy(&destination, to,
                std::min<size_t>(sizeof destination, static_cast<size_t>(to_length)));
    if (destination.family != sys::af_inet ||
        std::memcmp(destination.addr, subnet_broadcast, 4) != 0)
        return sys::default_calls().sendto(s, data, length, to, to_length);
    ++broadcasts_sent;
    return sys::default_calls().sendto(s, data, length, &broadcast_peer, sizeof(sys::sockaddr_in4));
}

int short_wait(sys::socket_t s, int ms)
{
    return sys::default_calls().wait_readable(s, std::min(ms, 200));
}

class broadcast_tap {
public:
    broadcast_tap()
    {
        fake_interface = {sys::iff_up | sys::iff_broadcast, {}, {}};
        fake_interface.address.family = sys::af_inet;
        fake_interface.netmask.family = sys::af_inet;
        norv::text_to_inet_addr(sys::af_inet, "192.0.2.10", fake_interface.address.addr);
        norv::text_to_inet_addr(sys::af_inet, "255.255.255.0", fake_interface.netmask.addr);
        sys::set_interface_source(one_interface);
        calls_.set(&sys::socket_calls::sendto, redirected_sendto)
            .set(&sys::socket_calls::wait_readable, short_wait);
    }
    ~broadcast_tap()
    {
        calls_.restore();
        sys::set_interface_source(nullptr);
    }

private:
    norv_test::socket_override calls_;
};

// The binding service's answers to both remote calls: the program's
// address (or port) and a string result.
bytes callit_answer(const bytes &request)
{
    if (request.size() < 20)
        return {};
    uint32_t xid = norv_test::get32(request.data());
    uint32_t version = norv_test::get32(request.data() + 16);
    bytes result;
    norv_test::put_opaque(result, {'o', 'k'});
    bytes body;
    if (version == 3) {
        std::string uaddr = "127.0.0.1.3.7";
        norv_test::put_opaque(body, bytes(uaddr.begin(), uaddr.end()));
    } else {
        norv_test::put32(body, 775);
    }
    norv_test::put32(body, static_cast<uint32_t>(result.size()));
    body.insert(body.end(), result.begin(), result.end());
    return norv_test::accepted(xid, SUCCESS, body);
}

std::atomic<int> answers_taken{0};

norv_bool NORV_CALL take_answer(void *results, const struct sockaddr_in *)
{
    auto *text = static_cast<char **>(results);
    if (*text != nullptr && std::strcmp(*text, "ok") == 0)
        ++answers_taken;
    return 1;
}

norv_bool NORV_CALL xdr_text_result(xdr_stream *stream, void *object)
{
    return norv::xdr_string(stream, object, 64);
}

}  // namespace

// A broadcast either hands an answer to the callback and succeeds, or ends
// with a documented failure: RS_SYSTEM_ERROR (the authenticator or a
// buffer; the authenticator prints its message), RS_CANT_BROADCAST (no
// destination could be listed or kept), RS_UNKNOWN_PROTO (the class could
// not be iterated) or RS_TIMED_OUT (every answer failed to decode and was
// passed over). It never reports success without an answer, and its
// socket is closed.
TEST(AllocationFailures, BroadcastSucceedsWithAnAnswerOrFailsAsDocumented)
{
    warm_thread_records();
    // The taps on the socket table come before the peer's thread and go
    // after it.
    broadcast_tap tap;
    socket_census sockets;
    norv_test::udp_peer peer(sys::af_inet,
                             [](norv_test::udp_peer &p, const norv_test::udp_peer::datagram &d) {
                                 p.reply(d, callit_answer(d.data));
                             });
    ASSERT_TRUE(peer.ok());
    broadcast_peer = peer.address();
    norv_test::netconfig_file netconfig("udp tpi_clts v inet udp /dev/udp -\n");
    const std::set<int> failures = {RS_SYSTEM_ERROR, RS_CANT_BROADCAST, RS_UNKNOWN_PROTO,
                                    RS_TIMED_OUT};

    norv_test::sweep_allocation_failures("broadcast", [&](const failure_plan &plan) -> uint64_t {
        sockets.reset();
        answers_taken = 0;
        broadcasts_sent = 0;
        char *text = nullptr;
        rpc_status status;
        uint64_t made;
        std::string out;
        {
            captured_output output;
            failure_window window(plan);
            status = norv_clnt_broadcast(test_prog, test_vers, 1, xdr_void, nullptr,
                                         xdr_text_result, &text, take_answer);
            made = window.close();
            output.finish();
            out = output.out();
        }
        EXPECT_EQ(text, nullptr) << "the broadcast frees each answer's results";
        if (status == RS_SUCCESS) {
            EXPECT_GE(answers_taken.load(), 1)
                << "success without an answer after " << broadcasts_sent << " datagrams sent";
        } else {
            EXPECT_TRUE(plan.failing()) << "status " << status << " after " << broadcasts_sent
                                        << " datagrams sent; output " << out;
            EXPECT_EQ(failures.count(status), 1u) << "status " << status;
            EXPECT_EQ(answers_taken.load(), 0);
            if (status == RS_SYSTEM_ERROR) {
                EXPECT_TRUE(out.empty() || out == "authunix_create: out of memory") << out;
            }
        }
        EXPECT_EQ(sockets.still_open(), 0);
        return made;
    });
}

// ---- The Unix authenticator and the per-thread records ----------------------

TEST(AllocationFailures, UnixAuthenticatorIsMadeWholeOrNotAtAll)
{
    warm_thread_records();
    norv_test::sweep_allocation_failures(
        "authunix_create", [](const failure_plan &plan) -> uint64_t {
            captured_output output;
            failure_window window(plan);
            auth_handle *auth = norv::authunix_create_local();
            uint64_t made = window.close();
            output.finish();
            if (auth == nullptr) {
                EXPECT_TRUE(plan.failing());
                EXPECT_EQ(output.out(), "authunix_create: out of memory");
            } else {
                EXPECT_EQ(output.out(), "");
                EXPECT_EQ(auth->cred.flavor, AUTH_SYS);
                auth->ops->destroy(auth);
            }
            return made;
        });
}

// A thread that cannot allocate its records works on the shared fallback
// record: its creation failure is still reported, to every such thread.
TEST(AllocationFailures, ThreadWithoutItsOwnRecordsSharesTheFallback)
{
    create_error *fallback[2] = {nullptr, nullptr};
    rpc_status seen[2] = {RS_SUCCESS, RS_SUCCESS};
    for (int i = 0; i < 2; ++i) {
        std::thread t([&, i] {
            {
                failure_window window({1, true});
                fallback[i] = norv::get_create_error();
                // A class name of 32 characters is refused before anything else.
                EXPECT_EQ(clnt_create("h", 1, 1, "0123456789abcdef0123456789abcdef"), nullptr);
                seen[i] = norv_clnt_rpcerrstatus();
            }
            thread_end_tls_release();
        });
        t.join();
    }
    create_error *own = nullptr;
    std::thread t([&] {
        own = norv::get_create_error();
        thread_end_tls_release();
    });
    t.join();
    EXPECT_EQ(seen[0], RS_UNKNOWN_PROTO);
    EXPECT_EQ(seen[1], RS_UNKNOWN_PROTO);
    EXPECT_EQ(fallback[0], fallback[1]);
    EXPECT_NE(own, fallback[0]);
    fallback[0]->status = RS_SUCCESS;
}
