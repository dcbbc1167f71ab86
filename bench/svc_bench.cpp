// NULL calls per second that the server library serves over TCP and UDP on
// the loopback address, beside the raw minimal server doing the same work
// in the same run. Clients: the raw client (one exchange, the least work)
// over 1 and 15 connections, and the library's own client over one; the
// library's server with 1 and 4 serving threads.
//
//   svc_bench [--seconds=S] [--rounds=N]
//
// Prints one line per case: the calls per second of each server (the best
// of the rounds) and the library's over the raw server's.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "norv.h"
#include "norv_svc.h"
#include "raw_client.h"
#include "raw_server.h"

namespace {

constexpr uint32_t prog = 0x20007100;

void NORV_CALL null_dispatch(norv_svc_call *call, void *)
{
    norv_svc_reply(call, xdr_void, nullptr);
}

struct library_server {
    norv_svc *svc = norv_svc_create();
    uint16_t tcp = 0, udp = 0;
    std::vector<std::thread> threads;
    explicit library_server(int count)
    {
        tcp = uint16_t(norv_svc_listen(svc, "tcp", "127.0.0.1", 0));
        udp = uint16_t(norv_svc_listen(svc, "udp", "127.0.0.1", 0));
        norv_svc_register(svc, prog, 1, null_dispatch, nullptr, 0);
        for (int i = 0; i < count; ++i)
            threads.emplace_back([this] { norv_svc_run(svc); });
    }
    ~library_server()
    {
        norv_svc_stop(svc);
        for (auto &t : threads)
            t.join();
        norv_svc_destroy(svc);
    }
};

void address_of(uint16_t port, uint8_t out[16])
{
    std::memset(out, 0, 16);
    out[0] = 2;  // AF_INET, little-endian sa_family on Linux
    out[2] = uint8_t(port >> 8);
    out[3] = uint8_t(port);
    out[4] = 127;
    out[7] = 1;
}

// Calls per second of `clients` threads calling for `seconds`.
double run_raw(bool stream, uint16_t port, int clients, double seconds)
{
    uint8_t address[16];
    address_of(port, address);
    std::atomic<bool> go{false}, stop{false};
    std::atomic<long> total{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&] {
            bench::raw_client c(stream, address, prog, 1, 0, {}, 4096);
            while (!go)
                std::this_thread::yield();
            long n = 0;
            while (!stop && c.call())
                ++n;
            total += n;
        });
    go = true;
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto &t : threads)
        t.join();
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return double(total) / elapsed;
}

double run_lib(bool stream, uint16_t port, double seconds)
{
    norv_timeval timeout = {5, 0};
    client_handle *c =
        norv_clnt_create_addr("127.0.0.1", port, prog, 1, stream ? "tcp" : "udp", &timeout);
    if (c == nullptr)
        return 0;
    long n = 0;
    auto start = std::chrono::steady_clock::now();
    auto end = start + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end &&
           c->ops->call(c, 0, xdr_void, nullptr, xdr_void, nullptr, timeout) == RS_SUCCESS)
        ++n;
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    c->ops->destroy(c);
    return double(n) / elapsed;
}

}  // namespace

int main(int argc, char **argv)
{
    double seconds = 0.5;
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            seconds = std::atof(argv[i] + 10);
        else if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::atoi(argv[i] + 9);
    }
    mt_init_mutexes(0);
    bench::raw_server raw;
    std::printf("%-4s %-6s %-8s %-7s %12s %12s %7s\n", "net", "client", "conns", "threads", "raw/s",
                "library/s", "ratio");
    for (int threads : {1, 4}) {
        library_server lib(threads);
        for (bool stream : {true, false}) {
            struct kind {
                const char *name;
                int connections;
            };
            for (kind k : {kind{"raw", 1}, kind{"raw", 15}, kind{"lib", 1}}) {
                double best_raw = 0, best_lib = 0;
                // Alternating rounds, so that a busy moment of the machine
                // falls on both servers alike.
                for (int r = 0; r < rounds; ++r) {
                    bool is_raw = std::strcmp(k.name, "raw") == 0;
                    double a =
                        is_raw ? run_raw(stream, stream ? raw.tcp_port() : raw.udp_port(),
                                         k.connections, seconds)
                               : run_lib(stream, stream ? raw.tcp_port() : raw.udp_port(), seconds);
                    double b =
                        is_raw ? run_raw(stream, stream ? lib.tcp : lib.udp, k.connections, seconds)
                               : run_lib(stream, stream ? lib.tcp : lib.udp, seconds);
                    best_raw = std::max(best_raw, a);
                    best_lib = std::max(best_lib, b);
                }
                std::printf("%-4s %-6s %-8d %-7d %12.0f %12.0f %7.2f\n", stream ? "tcp" : "udp",
                            k.name, k.connections, threads, best_raw, best_lib,
                            best_raw > 0 ? best_lib / best_raw : 0);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
