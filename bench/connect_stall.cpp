// How long a client creation stalls on a host whose connection requests are
// dropped, and how long another thread meanwhile takes to create, call,
// free results and destroy healthy clients. Public interface only. Run it
// inside the network harness with the drop in place, for example
//   tests/peers/netns-run --classes=CLASSES --drop-syn=127.0.0.1:7201 --
//   connect_stall 127.0.0.1 10
// with CLASSES the build's tests/peers/classes. Arguments:
//   connect_stall HOST SECONDS|null [COMMAND]
// COMMAND, when given, runs after a first creation to HOST has succeeded
// (and so filled the lookup's cache), e.g. an nft rule that adds the drop.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "norv.h"

namespace {

using steady = std::chrono::steady_clock;

double since(steady::time_point start)
{
    return std::chrono::duration<double>(steady::now() - start).count();
}

}  // namespace

int main(int argc, char **argv)
{
    const char *program_text = std::getenv("NORV_TEST_PROG");
    if (argc < 3 || program_text == nullptr) {
        std::fprintf(stderr,
                     "usage (inside the harness): connect_stall HOST SECONDS|null [COMMAND]\n");
        return 2;
    }
    mt_init_mutexes(0);
    uint32_t program = static_cast<uint32_t>(std::strtoul(program_text, nullptr, 10));
    const char *host = argv[1];
    bool no_timeout = std::strcmp(argv[2], "null") == 0;
    norv_timeval timeout{std::atoi(argv[2]), 0};

    client_handle *earlier = clnt_create("::1", program, 1, "udp");
    if (earlier == nullptr) {
        clnt_pcreateerror("udp client to ::1");
        return 1;
    }
    if (argc > 3) {
        client_handle *warm = clnt_create(host, program, 1, "tcp");
        std::printf("first creation: %s\n", warm != nullptr ? "made" : "failed");
        if (warm != nullptr)
            warm->ops->destroy(warm);
        if (std::system(argv[3]) != 0)
            return 1;
    }

    steady::time_point start = steady::now();
    double stuck_seconds = 0;
    rpc_status stuck_status = RS_SUCCESS;
    std::thread stuck([&] {
        client_handle *c =
            clnt_create_timed(host, program, 1, "tcp", no_timeout ? nullptr : &timeout);
        stuck_seconds = since(start);
        stuck_status = norv_clnt_rpcerrstatus();
        if (c != nullptr)
            c->ops->destroy(c);
        thread_end_tls_release();
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));

    steady::time_point other = steady::now();
    client_handle *healthy = clnt_create("::1", program, 1, "tcp");
    double create_seconds = since(other);
    rpc_status call_status = RS_FAILED;
    if (healthy != nullptr)
        call_status = healthy->ops->call(healthy, 0, xdr_void, nullptr, xdr_void, nullptr,
                                         norv_timeval{5, 0});
    double call_seconds = since(other);
    earlier->ops->free_results(earlier, xdr_void, nullptr);
    double free_seconds = since(other);
    if (healthy != nullptr)
        healthy->ops->destroy(healthy);
    earlier->ops->destroy(earlier);
    double destroy_seconds = since(other);
    stuck.join();

    std::printf("stalled creation: %.2f s, status %d (%s)\n", stuck_seconds, stuck_status,
                clnt_sperrno(stuck_status));
    std::printf("other thread, from 1 s on, done after: create %.3f s, call (status %d) %.3f s, "
                "free_results %.3f s, destroy %.3f s\n",
                create_seconds, call_status, call_seconds, free_seconds, destroy_seconds);
    finalReleaseLibnorvResources();
    final_tls_release();
    mt_release_mutexes();
    return 0;
}
