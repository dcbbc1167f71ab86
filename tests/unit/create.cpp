// Tests of client creation by host name against an in-process binding
// service and program servers on loopback: the walk over a class's
// entries, the create_error that a failed walk leaves (with the rule that
// prefers an earlier, more telling failure), and the re-targeting of the
// lookup's datagram client at the program. Every case runs through the
// three exported creation functions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "client/create.h"
#include "frame/sys.h"
#include "frame/thread_records.h"
#include "support/fake_binder.h"
#include "support/loopback_peer.h"
#include "support/netconfig_file.h"
#include "transport/rpcb_cache.h"

namespace sys = norv::sys;
using norv_test::by_version;
using norv_test::bytes;
using norv_test::fake_binder;
using norv_test::port_reply;
using norv_test::status_reply;
using norv_test::uaddr_reply;

namespace {

// Names under the reserved .invalid domain do not resolve, so a creation can succeed only through
// the address that binder.cache stores for this name; a lookup that misses the cache fails.
constexpr const char *binder_host = "create-fake.invalid";
constexpr uint32_t test_prog = 0x20000202;
constexpr uint32_t test_vers = 2;

// Each line ends in a newline so that tests can join several into one netconfig file. The third
// field holds the flags, where "v" makes an entry visible.
constexpr const char *udp_line = "udp tpi_clts v inet udp /dev/udp -\n";
constexpr const char *tcp_line = "tcp tpi_cots_ord v inet tcp /dev/tcp -\n";
constexpr const char *udp6_line = "udp6 tpi_clts v inet6 udp /dev/udp6 -\n";

// A program server that answers every call to the test program with the
// procedure number times ten.
bytes program_reply(const bytes &message, std::atomic<int> &calls)
{
    norv_test::parsed_call call;
    if (!norv_test::parse_call(message, &call) || call.prog != test_prog || call.vers != test_vers)
        return norv_test::accepted(call.xid, PROG_UNAVAIL);
    // Only calls for the right program and version are counted, and the count rises before the
    // reply is built, so a caller that has its answer also sees the new count.
    ++calls;
    return norv_test::accepted(call.xid, SUCCESS, norv_test::xdr_unit(call.proc * 10));
}

// The counters are declared ahead of the peers because the handlers write to them: members are
// built in declaration order and destroyed in reverse, so the counters outlive both peers. The
// handlers capture this, which ties them to the object's address.
struct program_servers {
    std::atomic<int> udp_calls{0}, tcp_calls{0};
    std::atomic<uint16_t> last_udp_source{0};
    norv_test::udp_peer udp{
        sys::af_inet, [this](norv_test::udp_peer &peer, const norv_test::udp_peer::datagram &d) {
            // Stored before the reply goes out, so a test may read it as soon as its call returns.
            // It is in host order, to compare with the port that the binder recorded.
            last_udp_source = sys::net_to_host16(d.from.in4.port);
            peer.reply(d, program_reply(d.data, udp_calls));
        }};
    norv_test::tcp_peer tcp{sys::af_inet, [this](sys::socket_t connection) {
                                bytes record;
                                // The loop lets one connection carry several calls, which the
                                // stream test relies on when it expects two calls over a single
                                // connection.
                                while (norv_test::read_record(connection, &record, 3000))
                                    norv_test::send_all(
                                        connection,
                                        norv_test::as_record(program_reply(record, tcp_calls)));
                            }};
    bool ok() const { return udp.ok() && tcp.ok(); }
};

// The result of procedure 4 through a client, or -1.
int64_t call_procedure_4(client_handle *client)
{
    // The wider return type keeps -1 apart from every 32-bit result: a reply of 4294967295 stays
    // positive.
    uint32_t result = 0;
    rpc_status status =
        client->ops->call(client, 4, xdr_void, nullptr, xdr_u_int, &result, norv_timeval{5, 0});
    return status == RS_SUCCESS ? int64_t{result} : -1;
}

const norv_timeval no_wait_worth_mentioning{5, 0};

// The three exported ways in; clnt_create_timed takes a time-out that no
// case here reaches.
struct creation_function {
    // Also used as the suffix of the generated test names, so it must be unique within a suite and
    // hold only letters, digits and underscores.
    const char *name;
    client_handle *(*create)(const char *, uint32_t, uint32_t, const char *);
};

// Drops the time-out argument from the signature so that the function fits the four-argument
// pointer in creation_function.
client_handle *timed_create(const char *host, uint32_t prog, uint32_t vers, const char *nettype)
{
    return clnt_create_timed(host, prog, vers, nettype, &no_wait_worth_mentioning);
}

// googletest finds this through argument-dependent lookup and prints the name in place of the raw
// bytes of the structure.
void PrintTo(const creation_function &f, std::ostream *os) { *os << f.name; }

class Create : public testing::TestWithParam<creation_function> {
protected:
    // The cache outlives a single test, so it is emptied here and in TearDown. The create_error is
    // preset to a failure that no case expects as its status, so a check of the status afterwards
    // proves that the creation itself wrote it.
    void SetUp() override
    {
        norv::rpcb_cache_release();
        *norv::get_create_error() = create_error{RS_CANT_SEND, {RS_CANT_SEND, {77}, {0}}};
    }
    void TearDown() override { norv::rpcb_cache_release(); }

    client_handle *create(const char *nettype, const char *host = binder_host)
    {
        return GetParam().create(host, test_prog, test_vers, nettype);
    }
};

}  // namespace

TEST_P(Create, UdpClassRetargetsTheLookupsClientAtTheProgram)
{
    norv_test::netconfig_file netconfig(udp_line);
    program_servers program;
    ASSERT_TRUE(program.ok());
    // The first maker answers version 2 queries. The port is known only once the program servers
    // run, so they have to be started before the binder.
    fake_binder binder(sys::af_inet, by_version(port_reply(program.udp.port()), nullptr, nullptr));
    ASSERT_TRUE(binder.ok());
    binder.cache(binder_host);

    client_handle *client = create("udp");
    ASSERT_NE(client, nullptr) << norv::get_create_error()->status;
    EXPECT_EQ(norv::get_create_error()->status, RS_SUCCESS);

    net_address service{};
    ASSERT_TRUE(client->ops->control(client, CTL_GET_SVC_ADDR, &service));
    sys::sockaddr_any expected = program.udp.address();
    // 16 is the size of an IPv4 socket address. Asserting it first makes the comparison below
    // cover the whole address, including the port, which shows that the client no longer points at
    // the portmapper.
    ASSERT_EQ(service.len, 16u);
    EXPECT_EQ(std::memcmp(service.bytes, &expected, 16), 0);
    uint32_t prog = 0, vers = 0;
    ASSERT_TRUE(client->ops->control(client, CTL_GET_PROG, &prog));
    ASSERT_TRUE(client->ops->control(client, CTL_GET_VERS, &vers));
    EXPECT_EQ(prog, test_prog);
    EXPECT_EQ(vers, test_vers);
    EXPECT_STREQ(client->netid, "udp");
    EXPECT_STREQ(client->device, "/dev/udp");

    EXPECT_EQ(call_procedure_4(client), 40);
    EXPECT_EQ(program.udp_calls, 1);
    // The program hears the socket that asked the portmapper.
    std::vector<norv_test::seen_query> queries = binder.queries();
    // Has to hold before queries[0] is read. Equal source ports then show that lookup and call
    // shared one socket.
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(program.last_udp_source.load(), queries[0].from_port);
    client->ops->destroy(client);
}

TEST_P(Create, TcpClassConnectsAStreamClientToTheProgram)
{
    // The datagram entry comes first on purpose: the class "tcp" has to pass over it and take the
    // second line.
    norv_test::netconfig_file netconfig(std::string(udp_line) + tcp_line);
    program_servers program;
    ASSERT_TRUE(program.ok());
    fake_binder binder(sys::af_inet, by_version(port_reply(program.tcp.port()), nullptr, nullptr));
    ASSERT_TRUE(binder.ok());
    binder.cache(binder_host);

    client_handle *client = create("tcp");
    ASSERT_NE(client, nullptr) << norv::get_create_error()->status;
    EXPECT_STREQ(client->netid, "tcp");
    EXPECT_EQ(call_procedure_4(client), 40);
    EXPECT_EQ(call_procedure_4(client), 40);
    EXPECT_EQ(program.tcp_calls, 2);
    EXPECT_EQ(program.tcp.connections(), 1);
    // A single version 2 query served the creation, and the two calls that followed did not go
    // back to the binder.
    EXPECT_EQ(binder.versions(), "2");
    client->ops->destroy(client);
}

// The datagram class "netpath" without NETPATH is the visible entries in
// file order; a null or empty class name means "netpath".
TEST_P(Create, MissingClassNameMeansNetpath)
{
    norv_test::netconfig_file netconfig(std::string("udp tpi_clts - inet udp /dev/udp -\n") +
                                        tcp_line);
    // Unsets NETPATH for the length of the test, so that a value in the environment of whoever
    // runs it cannot change which entries are walked.
    norv_test::scoped_environment no_netpath("NETPATH", nullptr);
    program_servers program;
    ASSERT_TRUE(program.ok());
    fake_binder binder(sys::af_inet, by_version(port_reply(program.tcp.port()), nullptr, nullptr));
    ASSERT_TRUE(binder.ok());
    binder.cache(binder_host);

    // The cast gives all three elements the type const char *; with a bare nullptr the element
    // type of the list could not be deduced.
    for (const char *nettype : {static_cast<const char *>(nullptr), "", "netpath"}) {
        SCOPED_TRACE(nettype == nullptr ? "(null)" : nettype);
        client_handle *client = create(nettype);
        ASSERT_NE(client, nullptr) << norv::get_create_error()->status;
        // The invisible "udp" line is skipped.
        EXPECT_STREQ(client->netid, "tcp");
        EXPECT_EQ(call_procedure_4(client), 40);
        client->ops->destroy(client);
    }
}

// How the walk reports a failure over two entries. In the class "udp" the
// inet6 entry has no cache entry, so its lookup resolves the host afresh
// and fails with RS_UNKNOWN_HOST.
struct walk_case {
    // One row of the table. A null v2 stands for a reply with the port of the running UDP program
    // server, and a null v4 leaves queries of that version unanswered. detail_status is compared
    // only when status is RS_PMAP_FAILURE.
    const char *name;
    const char *first_line;
    const char *second_line;
    norv_test::reply_maker v2, v4;
    rpc_status status;         // RS_SUCCESS: a client is made
    rpc_status detail_status;  // of the create_error, when it matters
};

void PrintTo(const walk_case &c, std::ostream *os) { *os << c.name; }

class CreateWalk : public Create {};

TEST_P(CreateWalk, FailuresOfTwoEntries)
{
    // Swapping the two lines shows that the more telling failure wins in either order, not just
    // the first or the last one. Port 0 means not registered. Port 65536 does not fit in 16 bits
    // and would be cut to 0, so its row checks that it is reported as a conversion failure and not
    // mistaken for an unregistered program.
    const walk_case cases[] = {
        {"not_registered_then_unknown_host", udp_line, udp6_line, port_reply(0), nullptr,
         RS_PROG_NOT_REGISTERED, RS_CANT_SEND},
        {"portmapper_failure_then_unknown_host", udp_line, udp6_line, status_reply(SYSTEM_ERR),
         nullptr, RS_PMAP_FAILURE, RS_SYSTEM_ERROR},
        // The first entry reached the binding service; the second did not
        // even resolve the host, which says less.
        {"conversion_failure_then_unknown_host", udp_line, udp6_line, status_reply(PROG_UNAVAIL),
         uaddr_reply("no-address"), RS_ADDR_CONVERSION_FAILED, RS_CANT_SEND},
        {"port_above_65535_then_unknown_host", udp_line, udp6_line, port_reply(65536), nullptr,
         RS_ADDR_CONVERSION_FAILED, RS_CANT_SEND},
        {"unknown_host_then_conversion_failure", udp6_line, udp_line, status_reply(PROG_UNAVAIL),
         uaddr_reply("no-address"), RS_ADDR_CONVERSION_FAILED, RS_CANT_SEND},
        {"unknown_host_then_client", udp6_line, udp_line, nullptr, nullptr, RS_SUCCESS,
         RS_CANT_SEND},
    };
    program_servers program;
    ASSERT_TRUE(program.ok());
    for (const walk_case &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole table, so each row has to clear the cache and preset the
        // error again; otherwise it could meet the address of the previous row's binder.
        norv::rpcb_cache_release();
        *norv::get_create_error() = create_error{RS_CANT_SEND, {RS_CANT_SEND, {77}, {0}}};
        norv_test::netconfig_file netconfig(std::string(c.first_line) + c.second_line);
        // The table is built before the program servers start, so the real port can be filled in
        // only here.
        norv_test::reply_maker v2 = c.v2 ? c.v2 : port_reply(program.udp.port());
        fake_binder binder(sys::af_inet, by_version(v2, c.v4, nullptr));
        ASSERT_TRUE(binder.ok());
        binder.cache(binder_host);

        client_handle *client = create("udp");
        // Copied at once, so that later library calls cannot change the error before it is
        // checked.
        create_error error = *norv::get_create_error();
        if (c.status == RS_SUCCESS) {
            ASSERT_NE(client, nullptr) << error.status;
            EXPECT_EQ(call_procedure_4(client), 40);
            client->ops->destroy(client);
            continue;
        }
        EXPECT_EQ(client, nullptr);
        EXPECT_EQ(error.status, c.status);
        if (c.status == RS_PMAP_FAILURE) {
            EXPECT_EQ(error.detail.status, c.detail_status);
        }
    }
}

TEST_P(Create, ClassesThatYieldNoEntryAreUnknownProtocols)
{
    norv_test::netconfig_file netconfig(udp_line);
    const std::string name_31(31, 'c'), name_32(32, 'c');
    // "tcp" and "circuit_v" are real classes, but the file offers only a datagram entry, while
    // "nonesuch" names no class. The 31 and 32 character names check that length makes no
    // difference to the outcome. No binder is started, since the failure comes before any lookup.
    const char *names[] = {name_31.c_str(), name_32.c_str(), "nonesuch", "tcp", "circuit_v"};
    for (const char *nettype : names) {
        SCOPED_TRACE(nettype);
        // Reset on each pass, or the RS_UNKNOWN_PROTO left by the previous name would satisfy the
        // check for the next one.
        norv::get_create_error()->status = RS_CANT_SEND;
        EXPECT_EQ(create(nettype), nullptr);
        EXPECT_EQ(norv::get_create_error()->status, RS_UNKNOWN_PROTO);
    }
}

INSTANTIATE_TEST_SUITE_P(Functions, Create,
                         testing::Values(creation_function{"clnt_create", clnt_create},
                                         creation_function{"norv_clnt_create", norv_clnt_create},
                                         creation_function{"clnt_create_timed", timed_create}),
                         [](const testing::TestParamInfo<creation_function> &info) {
                             return std::string(info.param.name);
                         });
// An instantiation covers one suite only, so CreateWalk needs its own even though it inherits the
// parameter type from Create.
INSTANTIATE_TEST_SUITE_P(Functions, CreateWalk,
                         testing::Values(creation_function{"clnt_create", clnt_create},
                                         creation_function{"norv_clnt_create", norv_clnt_create},
                                         creation_function{"clnt_create_timed", timed_create}),
                         [](const testing::TestParamInfo<creation_function> &info) {
                             return std::string(info.param.name);
                         });

// The time-out of clnt_create_timed bounds each exchange with rpcbind.
TEST(CreateTimed, TimeOutBoundsTheLookup)
{
    // This test does not use the Create fixture, so it empties the cache itself, here and at the
    // end.
    norv::rpcb_cache_release();
    norv_test::netconfig_file netconfig(udp_line);
    // With no reply makers the binder stays silent, and the lookup can end only by timing out.
    fake_binder binder(sys::af_inet, by_version(nullptr, nullptr, nullptr));
    ASSERT_TRUE(binder.ok());
    binder.cache(binder_host);

    const norv_timeval timeout{0, 300000};
    int64_t started = sys::monotonic_ms();
    client_handle *client = clnt_create_timed(binder_host, test_prog, test_vers, "udp", &timeout);
    int64_t elapsed = sys::monotonic_ms() - started;
    EXPECT_EQ(client, nullptr);
    EXPECT_EQ(norv::get_create_error()->status, RS_PMAP_FAILURE);
    EXPECT_EQ(norv::get_create_error()->detail.status, RS_TIMED_OUT);
    // The time-out is 300000 microseconds, or 300 ms. The lower bound leaves 50 ms for coarse
    // timers; the upper one leaves room for several exchanges of 300 ms each and for a slow
    // machine.
    EXPECT_GE(elapsed, 250);
    EXPECT_LT(elapsed, 10000);
    norv::rpcb_cache_release();
}

TEST(CreateNetconfig, NullEntryIsAnUnknownProtocol)
{
    // Preset to success so that the expected status can only come from the call below.
    norv::get_create_error()->status = RS_SUCCESS;
    EXPECT_EQ(norv::clnt_netconfig_create(binder_host, test_prog, test_vers, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(norv::get_create_error()->status, RS_UNKNOWN_PROTO);
}
