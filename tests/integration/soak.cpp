// The soak: many threads make calls for a long while against the harness's
// test program and its misbehaving peers, on shared handles (one per
// transport, used by every thread) and on handles of their own that they
// create and destroy as they go, with random short time-outs. Every call's
// status must be one that its target explains, every answer must be the
// call's own, no thread may hang, and at the end every descriptor is back.
//
// NORV_SOAK_CALLS (default 3000) and NORV_SOAK_THREADS (default 16) size the
// run; tools/soak runs the full form (100,000 calls) in the ASan build.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/transport_create.h"
#include "frame/shims.h"
#include "frame/sys.h"
#include "support/failure_sweep.h"
#include "support/peers.h"
#include "transport/netconfig.h"
#include "xdr/xdr.h"

namespace sys = norv::sys;
namespace proc = norv_test::test_proc;

namespace {

// Drives a randomised load on the RPC client and judges each call by what its target is known to
// do. The test builds the target list, opens one shared handle per transport of the test program,
// and starts workers that take turns between shared handles, a handle of their own and handles
// made by host name. Each turn with a handle goes through call_once, which records its verdict in
// the one soak_record that the workers and the watchdog share. Shared handles are destroyed only
// after the workers have joined, because the closing checks on handles and descriptors need
// everything released.
uint64_t setting(const char *name, uint64_t fallback)
{
    const char *v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

// What a target does with a call, and so which statuses explain it.
enum class behaviour {
    answers,  // the right answer, or RS_TIMED_OUT when it comes too late
    silent,   // never a usable answer: RS_TIMED_OUT
    closes,   // closes the connection: RS_CANT_RECV, later RS_CANT_SEND too
};

// The targets outlive the workers: a worker keeps a plain pointer into the list, so the vector
// must not change while they run.
struct target {
    const char *name;
    // Also selects the host: the test program is reached at host or host6, a misbehaving peer at
    // misbehave_host.
    bool real;  // the test program (all procedures) or a misbehaving peer (echo)
    bool stream;
    int family;
    uint16_t port;
    behaviour does;
};

// The four entries of the test program come first and in a block, because worker picks them by
// index 0 to 3 and takes everything from index 4 on as a misbehaving peer.
std::vector<target> targets_of(const norv_test::peers_environment &p)
{
    std::vector<target> t = {
        {"program/tcp", true, true, sys::af_inet, p.tcp_port, behaviour::answers},
        {"program/udp", true, false, sys::af_inet, p.udp_port, behaviour::answers},
        {"program/tcp6", true, true, sys::af_inet6, p.tcp_port, behaviour::answers},
        {"program/udp6", true, false, sys::af_inet6, p.udp_port, behaviour::answers},
    };
    struct peer {
        const char *name;
        bool stream;
        behaviour does;
    };
    // Peers marked answers still deliver a usable reply despite their disturbance, so their calls
    // are held to the same standard as those of the test program.
    const peer misbehaving[] = {
        {"UDP_FOREIGN_XID", false, behaviour::answers},
        {"UDP_SHORT", false, behaviour::answers},
        {"UDP_SILENT", false, behaviour::silent},
        {"UDP_OTHER_PORT", false, behaviour::silent},
        {"TCP_FOREIGN_XID", true, behaviour::answers},
        {"TCP_BYTEWISE", true, behaviour::answers},
        {"TCP_SILENT", true, behaviour::silent},
        {"TCP_CLOSE", true, behaviour::closes},
    };
    for (const peer &m : misbehaving) {
        // Port 0 means the peer is not available, and it is left out. The list may therefore hold
        // only the first four entries, a case worker allows for.
        uint16_t port = p.misbehave(m.name);
        if (port != 0)
            t.push_back({m.name, false, m.stream, sys::af_inet, port, m.does});
    }
    return t;
}

// Builds the address and the transport description by hand, so the handle goes straight to a known
// port. The caller owns the result and destroys it through its ops; null means the creation
// failed.
client_handle *client_for(const target &t, uint32_t program, uint32_t version)
{
    const auto &p = norv_test::peers();
    sys::sockaddr_any a{};
    a.family = static_cast<uint16_t>(t.family);
    const std::string &host =
        t.real ? (t.family == sys::af_inet ? p.host : p.host6) : p.misbehave_host;
    if (t.family == sys::af_inet) {
        norv::text_to_inet_addr(t.family, host.c_str(), a.in4.addr);
        // The port is stored in network byte order, as socket addresses require.
        a.in4.port = sys::host_to_net16(t.port);
    } else {
        norv::text_to_inet_addr(t.family, host.c_str(), a.in6.addr);
        a.in6.port = sys::host_to_net16(t.port);
    }
    // The first size is the room in the buffer, the second the length in use: 16 bytes for an IPv4
    // address, 28 for an IPv6 one. The buffer is a local, valid only until this function returns.
    net_address server{sizeof a, t.family == sys::af_inet ? 16u : 28u, a.bytes};
    norv::netconfig e{};
    e.netid = const_cast<char *>(t.stream ? (t.family == sys::af_inet ? "tcp" : "tcp6")
                                          : (t.family == sys::af_inet ? "udp" : "udp6"));
    e.semantics = t.stream ? norv::tpi_cots_ord : norv::tpi_clts;
    e.protocol_family = const_cast<char *>(t.family == sys::af_inet ? "inet" : "inet6");
    e.protocol_name = const_cast<char *>(t.stream ? "tcp" : "udp");
    e.device = const_cast<char *>("-");
    return norv::clnt_transport_create(sys::invalid_socket, &e, &server, program, version, 0, 0);
}

struct two_ints {
    int32_t a, b;
};
// The two integers are coded in order, a then b, and a failure on the first skips the second.
norv_bool NORV_CALL xdr_two_ints(xdr_stream *s, void *o)
{
    auto *v = static_cast<two_ints *>(o);
    return xdr_int(s, &v->a) && xdr_int(s, &v->b);
}
// Fixes the limit at 4096 bytes to give the string filter the two-argument form that call expects.
// The echo texts of at most 300 letters stay well below it.
norv_bool NORV_CALL xdr_text(xdr_stream *s, void *o) { return norv::xdr_string(s, o, 4096); }

// The tallies of the run, and the calls no target explains.
struct soak_record {
    std::mutex lock;
    std::map<std::string, uint64_t> by_status;  // "target status" -> calls
    std::vector<std::string> unexplained;
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> creations{0};
    std::atomic<uint64_t> host_creations{0};
    std::atomic<uint64_t> destroys{0};
    std::atomic<uint64_t> failed_creations{0};
    // Monotonic milliseconds at the end of the latest call. Creations do not advance it, so the
    // watchdog measures the time between calls.
    std::atomic<int64_t> last_progress{0};

    void count(const target &t, rpc_status status, const char *what, bool explained,
               const std::string &detail)
    {
        ++calls;
        last_progress = sys::monotonic_ms();
        std::lock_guard<std::mutex> hold(lock);
        ++by_status[std::string(t.name) + " " + clnt_sperrno(status)];
        // The list takes no more entries from here once it holds 50, so a broken run stays
        // readable. The tally by status above still counts the call.
        if (!explained && unexplained.size() < 50)
            unexplained.push_back(std::string(t.name) + " " + what + ": " + clnt_sperrno(status) +
                                  (detail.empty() ? "" : " (" + detail + ")"));
    }
};

// One call of a random procedure on a client of the target; the status is
// checked against what the target does, the answer against the question.
// Returns the status.
rpc_status call_once(client_handle *client, const target &t, std::mt19937 &random,
                     soak_record &record)
{
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    // On the test program the roll gives echo 40 turns in a hundred, add 35, null 13, delay 10 and
    // noreply 2. A roll of 80, for example, is past 75 and below 88, so it picks null. Misbehaving
    // peers get echo whatever the roll.
    int roll = pick(0, 99);
    uint32_t procedure = proc::echo;
    if (t.real)
        procedure = roll < 40   ? proc::echo
                    : roll < 75 ? proc::add
                    : roll < 88 ? proc::null
                    : roll < 98 ? proc::delay
                                : proc::noreply;
    const bool no_answer = t.does != behaviour::answers || procedure == proc::noreply;
    // Waits that cannot end in an answer are kept short.
    norv_timeval timeout = no_answer ? norv_timeval{0, pick(20, 150) * 1000}
                                     : norv_timeval{pick(0, 1), pick(100, 999) * 1000};

    rpc_status status = RS_SUCCESS;
    bool right = true;
    std::string detail;
    const char *what = "echo";
    if (procedure == proc::echo) {
        std::string text(static_cast<size_t>(pick(0, 300)), 'a');
        // Only letters are used, so the text holds no zero byte and can be compared with the
        // answer as a C string. Length 0 is included: its answer must be an empty string, not
        // null.
        for (char &c : text)
            c = static_cast<char>('a' + pick(0, 25));
        char *argument = text.data();
        char *answer = nullptr;
        status =
            client->ops->call(client, proc::echo, xdr_text, &argument, xdr_text, &answer, timeout);
        if (status == RS_SUCCESS) {
            right = answer != nullptr && text == answer;
            if (!right)
                detail = "another call's answer";
        }
        // Runs whatever the status, since the decoded string is allocated by the filter and
        // belongs to this call. The pointer starts as null, so a call that decoded nothing leaves
        // nothing to free.
        client->ops->free_results(client, xdr_text, &answer);
    } else if (procedure == proc::add) {
        what = "add";
        // Operands within 100000 either way keep the sum within 200000, far from overflow. Random
        // values make it unlikely that another call's answer passes for this one.
        two_ints operands{pick(-100000, 100000), pick(-100000, 100000)};
        int32_t sum = 0;
        status =
            client->ops->call(client, proc::add, xdr_two_ints, &operands, xdr_int, &sum, timeout);
        right = status != RS_SUCCESS || sum == operands.a + operands.b;
    } else if (procedure == proc::null) {
        what = "null";
        status =
            client->ops->call(client, proc::null, xdr_void, nullptr, xdr_void, nullptr, timeout);
    } else if (procedure == proc::delay) {
        what = "delay";
        // The delay of at most 60 ms is below the shortest time-out of 100 ms used here. The
        // procedure returns the number it was sent, which ties the answer to the question.
        uint32_t ms = static_cast<uint32_t>(pick(0, 60)), echoed = 0;
        status =
            client->ops->call(client, proc::delay, xdr_u_int, &ms, xdr_u_int, &echoed, timeout);
        right = status != RS_SUCCESS || echoed == ms;
    } else {
        what = "noreply";
        uint32_t nothing = 0;
        status = client->ops->call(client, proc::noreply, xdr_u_int, &nothing, xdr_void, nullptr,
                                   timeout);
    }

    bool explained;
    // The order matters: noreply is tested first because its target is otherwise one that answers.
    // A success from a silent target is as unexplained as a wrong answer from a good one.
    if (procedure == proc::noreply || t.does == behaviour::silent)
        explained = status == RS_TIMED_OUT;
    else if (t.does == behaviour::closes)
        explained = status == RS_CANT_RECV || status == RS_CANT_SEND;
    else
        explained = (status == RS_SUCCESS && right) || status == RS_TIMED_OUT;
    // A wrong echo already has its detail; for the rest the handle's error number is fetched to
    // help the diagnosis.
    if (!explained && detail.empty()) {
        rpc_error e{};
        client->ops->get_error(client, &e);
        detail = "error number " + std::to_string(e.u1.error_number);
    }
    record.count(t, status, what, explained, detail);
    return status;
}

// The client is used by several workers at once. The test that made it keeps ownership, so workers
// never destroy it.
struct shared_handle {
    target t;
    client_handle *client;
};

void worker(int index, uint64_t calls, const std::vector<target> &targets,
            const std::vector<shared_handle> &shared, soak_record &record, uint32_t seed)
{
    const auto &p = norv_test::peers();
    // The offset by index gives each worker its own sequence of draws from the one seed.
    std::mt19937 random(seed + static_cast<uint32_t>(index) * 7919u);
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    client_handle *own = nullptr;
    const target *own_target = nullptr;
    int own_calls_left = 0;
    // Clearing the pointer makes a second call harmless and forces a new creation at the next turn
    // on an own handle.
    auto drop_own = [&] {
        if (own != nullptr) {
            own->ops->destroy(own);
            ++record.destroys;
        }
        own = nullptr;
    };

    for (uint64_t i = 0; i < calls; ++i) {
        int roll = pick(0, 99);
        // Of a hundred turns about 45 use a shared handle, 50 the worker's own and 5 a handle
        // created by host name.
        if (roll < 45) {
            const shared_handle &h =
                shared[static_cast<size_t>(pick(0, static_cast<int>(shared.size()) - 1))];
            call_once(h.client, h.t, random, record);
        } else if (roll < 95) {
            // The count drops only when a handle exists, and the creating turn does not use it up.
            // A draw of 1 thus gives two calls: one at creation, one when the count goes from 1 to
            // 0; the next turn replaces the handle.
            if (own == nullptr || own_calls_left-- <= 0) {
                drop_own();
                // The test program (the first four targets) three times in five.
                const size_t first_peer = 4;
                own_target =
                    pick(0, 4) < 3 || targets.size() == first_peer
                        ? &targets[static_cast<size_t>(pick(0, 3))]
                        : &targets[first_peer +
                                   static_cast<size_t>(
                                       pick(0, static_cast<int>(targets.size() - first_peer) - 1))];
                own = client_for(*own_target, p.program, p.version_high);
                own_calls_left = pick(1, 40);
                if (own == nullptr) {
                    ++record.failed_creations;
                    std::lock_guard<std::mutex> hold(record.lock);
                    record.unexplained.push_back(
                        std::string("creation for ") + own_target->name +
                        " failed: " + clnt_sperrno(norv_clnt_rpcerrstatus()));
                    // A failed creation uses up the turn without a call, which is why the test
                    // adds failed creations to the calls when it compares with the total.
                    continue;
                }
                ++record.creations;
                if (!own_target->stream) {
                    // Only datagram handles get a retry interval. At 30 to 300 ms it can fall
                    // below or above a call's time-out, so runs mix calls that have time to resend
                    // with calls that do not.
                    norv_timeval retry{0, pick(30, 300) * 1000};
                    own->ops->control(own, CTL_SET_RETRY_TIMEOUT, &retry);
                }
            }
            rpc_status s = call_once(own, *own_target, random, record);
            // A closed connection is never remade: the owner replaces the client.
            if (s == RS_CANT_RECV || s == RS_CANT_SEND)
                drop_own();
        } else {
            // Creation by host name through the lookup and its cache.
            static const char *const classes[] = {"udp", "tcp", "netpath", "circuit_v",
                                                  "datagram_v"};
            const char *nettype = classes[pick(0, 4)];
            norv_timeval lookup{10, 0};
            client_handle *c =
                clnt_create_timed(p.host.c_str(), p.program, p.version_high, nettype, &lookup);
            if (c == nullptr) {
                ++record.failed_creations;
                std::lock_guard<std::mutex> hold(record.lock);
                record.unexplained.push_back(std::string("clnt_create ") + nettype +
                                             " failed: " + clnt_sperrno(norv_clnt_rpcerrstatus()));
                continue;
            }
            ++record.host_creations;
            // A class such as netpath does not say which transport was chosen, so the handle's own
            // netid decides the name used in the tally.
            const bool stream = std::strstr(c->netid, "tcp") != nullptr;
            // The port stays 0 because the handle is already made and call_once reads only the
            // name, real and does.
            const target t{stream ? "created/tcp" : "created/udp",
                           true,
                           stream,
                           sys::af_inet,
                           0,
                           behaviour::answers};
            call_once(c, t, random, record);
            c->ops->destroy(c);
            ++record.destroys;
        }
    }
    drop_own();
    // Comes last, after the final destroy, so that no later client call on this thread follows the
    // release of its thread-local state.
    thread_end_tls_release();
}

}  // namespace

TEST(Soak, ThreadsSharingAndMakingHandlesGetExplainedStatuses)
{
    NORV_REQUIRE_PEERS();
    const auto &p = norv_test::peers();
    const uint64_t total = setting("NORV_SOAK_CALLS", 3000);
    const int threads = static_cast<int>(setting("NORV_SOAK_THREADS", 16));
    const auto seed = static_cast<uint32_t>(setting("NORV_SOAK_SEED", 20240611));
    const std::vector<target> targets = targets_of(p);
    // Taken before the first shared handle exists, so the comparison at the end covers the shared
    // handles as well as those of the workers.
    const int descriptors = norv_test::open_descriptors();

    std::vector<shared_handle> shared;
    for (const target &t : targets) {
        // Misbehaving peers get no shared handle: one whose connection closed could not be
        // replaced while other workers still use it.
        if (!t.real)
            continue;
        client_handle *c = client_for(t, p.program, p.version_high);
        ASSERT_NE(c, nullptr) << t.name;
        if (!t.stream) {
            norv_timeval retry{0, 200000};
            c->ops->control(c, CTL_SET_RETRY_TIMEOUT, &retry);
        }
        shared.push_back({t, c});
    }

    soak_record record;
    // Set before the watchdog starts; left at zero, the field could look like a minute without
    // progress at once.
    record.last_progress = sys::monotonic_ms();
    std::atomic<bool> done{false};
    // A call that never returns, or a lock never released, stops all
    // progress: after a minute without a call ending the run is a hang.
    std::thread watchdog([&] {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (!done && sys::monotonic_ms() - record.last_progress > 60000) {
                std::fprintf(stderr, "soak: no call ended for 60 s after %llu calls: a hang\n",
                             static_cast<unsigned long long>(record.calls.load()));
                std::abort();
            }
        }
    });

    const int64_t started = sys::monotonic_ms();
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        // The remainder goes to the first threads, one call each. With 3000 calls and 16 threads,
        // eight take 188 and eight take 187, which adds up to 3000 again.
        uint64_t share =
            total / static_cast<uint64_t>(threads) +
            (static_cast<uint64_t>(i) < total % static_cast<uint64_t>(threads) ? 1 : 0);
        workers.emplace_back(worker, i, share, std::cref(targets), std::cref(shared),
                             std::ref(record), seed);
    }
    for (std::thread &w : workers)
        w.join();
    // Measured before the watchdog is joined, since that may wait for the rest of its 500 ms
    // sleep.
    const int64_t elapsed = sys::monotonic_ms() - started;
    done = true;
    watchdog.join();

    for (shared_handle &h : shared) {
        h.client->ops->destroy(h.client);
        ++record.destroys;
    }

    std::printf(
        "soak: %llu calls over %d threads in %lld ms (%.0f calls/s); %llu own handles made, "
        "%llu by host name, %llu destroyed\n",
        static_cast<unsigned long long>(record.calls.load()), threads,
        static_cast<long long>(elapsed), 1000.0 * double(record.calls.load()) / double(elapsed + 1),
        static_cast<unsigned long long>(record.creations.load()),
        static_cast<unsigned long long>(record.host_creations.load()),
        static_cast<unsigned long long>(record.destroys.load()));
    for (const auto &[key, count] : record.by_status)
        std::printf("  %-40s %llu\n", key.c_str(), static_cast<unsigned long long>(count));

    // Every turn of every thread made its call, unless its creation failed.
    EXPECT_EQ(record.calls.load() + record.failed_creations.load(), total);
    for (const std::string &u : record.unexplained)
        ADD_FAILURE() << "unexplained: " << u;
    // Each handle made by a worker or shared by the test must have been destroyed exactly once in
    // the count; failed creations appear on neither side.
    EXPECT_EQ(record.creations + record.host_creations + shared.size(), record.destroys.load());
    // A negative first count gives no baseline, and the descriptor check is then skipped.
    if (descriptors >= 0) {
        EXPECT_EQ(norv_test::open_descriptors_settled(descriptors, 5000), descriptors);
    }
}
