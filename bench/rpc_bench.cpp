// The call-path benchmark: the library beside a raw client that does the
// least each exchange needs, in the same process and the same run, against
// servers inside the benchmark's network namespace. Three modes:
//
//   rpc_bench measure --fast-prog=N [--threads-prog=N] [--rtea-prog=N] [options]
//       runs the sections and prints one key=value line per figure
//   rpc_bench count --prog=N --transport=tcp|udp --client=lib|raw --calls=N
//       a fixed number of null calls inside counted_calls_*, for callgrind
//   rpc_bench report FILE...
//       prints the table from the key=value lines of the files
//
// tools/bench drives all three; docs/benchmarks.md tells what the figures mean.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_os.h"
#include "frame/alloc.h"
#include "lib_client.h"
#include "measure.h"
#include "raw_client.h"
#include "raw_pipeline.h"
#include "report.h"

namespace {

using bench::lib_client;
using bench::raw_client;
using bench::raw_pipeline;
using bench::sample;

// The settings of one run, filled by parse and read by the sections through the global opt. A
// program number of 0 means that the server was not given: the sections that need an optional
// server are skipped, and threads_prog falls back to fast_prog.
struct options {
    std::string host = "127.0.0.1";
    uint32_t fast_prog = 0;     // the benchmark server with one worker
    uint32_t threads_prog = 0;  // the same with a worker per core, for the thread runs
    uint32_t rtea_prog = 0;     // the Remote Tea program server
    uint32_t delay_prog = 0;    // the benchmark server holding every reply 2 ms
    uint32_t version = 2;
    int rounds = 15;
    int thread_rounds = 5;
    double seconds = 0.25;
    double warmup = 0.3;
    double rtea_warmup = 2.0;
    std::string sections = "rt,blob,threads,alloc,mem,flight";
    std::string prefix;
    std::vector<int> thread_counts;
    // count mode
    uint32_t prog = 0;
    std::string transport = "tcp";
    std::string client = "lib";
    long calls = 10000;
};

options opt;

const char echo_text[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// sizeof counts the closing zero of the string, so 65 - 1 = 64 must equal echo_max. The echo
// arguments and the answer buffers are sized by echo_max and rely on this.
static_assert(sizeof echo_text - 1 == bench::echo_max);
constexpr uint32_t blob_size = 1u << 20;

// Writes one figure in the form that the report reads back. Six significant digits turn 1234567
// into 1.23457e+06, which strtod accepts. The prefix, for example "win.", keeps two builds apart
// in one report, and the flush lets finished figures survive a later failure.
void emit(const std::string &key, double value)
{
    std::printf("%s%s=%.6g\n", opt.prefix.c_str(), key.c_str(), value);
    std::fflush(stdout);
}

// Progress and errors go to stderr, so stdout holds nothing but figures. The format must contain
// exactly one %s, for the single argument.
void note(const char *format, const std::string &what)
{
    std::fprintf(stderr, format, what.c_str());
    std::fflush(stderr);
}

bool has_section(const char *name)
{
    // Commas around both the list and the name make the match one of whole words, also at the
    // ends: "rt" is found in ",rt,blob," but not inside a longer name.
    std::string list = "," + opt.sections + ",";
    return list.find(std::string(",") + name + ",") != std::string::npos;
}

// The echo argument as XDR encodes a string: a length word, then the bytes. 64 is a multiple of
// four, so no padding follows. The reply carries the same encoding back, which lets raw_answers
// use this as the expected result.
std::vector<uint8_t> echo_args()
{
    std::vector<uint8_t> args;
    bench::put_word(args, bench::echo_max);
    args.insert(args.end(), echo_text, echo_text + bench::echo_max);
    return args;
}

// The argument of the BLOB call is a single word, the number of bytes wanted.
std::vector<uint8_t> blob_args()
{
    std::vector<uint8_t> args;
    bench::put_word(args, blob_size);
    return args;
}

// The calls that a measured loop repeats, one per client kind, each
// checking its outcome.
struct lib_call {
    lib_client *client;
    uint32_t procedure;
    // One byte more than the longest echo, for the closing zero.
    char answer[bench::echo_max + 1] = {};

    bool operator()()
    {
        if (procedure == bench::proc_null)
            return client->null_call() == RS_SUCCESS;
        // In the timed loop the status alone is checked. That the text comes back right is
        // established once by lib_answers, so the comparison does not add to the time per call.
        return client->echo(echo_text, answer) == RS_SUCCESS;
    }
};

struct raw_call {
    raw_client *client;
    bool operator()() { return client->call(); }
};

// One check of each path before it is timed: the answer must be right, not
// only fast.
bool lib_answers(lib_client &client, uint32_t procedure, const std::string &what)
{
    char answer[bench::echo_max + 1] = {};
    // A procedure other than the null one is taken as the echo, here as in lib_call.
    rpc_status status =
        procedure == bench::proc_null ? client.null_call() : client.echo(echo_text, answer);
    if (status != RS_SUCCESS) {
        std::fprintf(stderr, "rpc_bench: %s: the library's call failed: %s\n", what.c_str(),
                     clnt_sperrno(status));
        return false;
    }
    if (procedure == bench::proc_echo && std::strcmp(answer, echo_text) != 0) {
        note("rpc_bench: %s: the library's echo came back changed\n", what);
        return false;
    }
    return true;
}

bool raw_answers(raw_client &client, uint32_t procedure, const std::string &what)
{
    // The order matters: accepted looks at the reply that call has just received.
    if (!client.call() || !client.accepted()) {
        note("rpc_bench: %s: the raw call failed\n", what);
        return false;
    }
    if (procedure == bench::proc_echo) {
        std::vector<uint8_t> expected = echo_args();
        if (client.reply_length() < 20 + expected.size() ||
            std::memcmp(client.results(), expected.data(), expected.size()) != 0) {
            note("rpc_bench: %s: the raw echo came back changed\n", what);
            return false;
        }
    }
    return true;
}

// Round trips and CPU per call, library and raw, alternating which goes
// first from round to round.
bool section_round_trips(const char *server, uint32_t program, double warmup)
{
    for (const char *transport : {"tcp", "udp"}) {
        bool stream = std::strcmp(transport, "tcp") == 0;
        // One library client serves both procedures of a transport, while the raw client is made
        // anew for each, because its procedure and arguments are fixed when it is constructed.
        lib_client lib(opt.host.c_str(), program, opt.version, transport);
        std::string base = std::string(server) + "." + transport;
        if (!lib.made()) {
            note("rpc_bench: %s: clnt_create failed\n", base);
            clnt_pcreateerror("rpc_bench");
            return false;
        }
        // The raw client takes the address that the library's client found, so both talk to the
        // same server without a second lookup.
        uint8_t address[16];
        if (!lib.server_address(address))
            return false;
        for (uint32_t procedure : {bench::proc_null, bench::proc_echo}) {
            std::string key = base + (procedure == bench::proc_null ? ".null" : ".echo");
            std::vector<uint8_t> args =
                procedure == bench::proc_echo ? echo_args() : std::vector<uint8_t>{};
            raw_client raw(stream, address, program, opt.version, procedure, args, 65536);
            if (!raw.connected()) {
                note("rpc_bench: %s: the raw client cannot connect\n", key);
                return false;
            }
            // Both paths must give the right answer once before they are timed; otherwise a path
            // that fails quickly could pass for a fast one.
            if (!lib_answers(lib, procedure, key) || !raw_answers(raw, procedure, key))
                return false;
            note("rpc_bench: round trips %s\n", key);
            lib_call lc{&lib, procedure};
            raw_call rc{&raw};
            // The results of the warm-up are thrown away. It lets caches and the server settle
            // before the first round counts.
            bench::run_for(warmup, lc);
            bench::run_for(warmup, rc);
            std::vector<double> lib_rate, raw_rate, rate_ratio, lib_cpu, raw_cpu, cpu_ratio;
            for (int r = 0; r < opt.rounds; ++r) {
                sample a, b;
                // Even rounds start with the library and odd ones with the raw client, so a
                // machine that slows down or speeds up during the run does not favour one side.
                if (r % 2 == 0) {
                    a = bench::run_for(opt.seconds, lc);
                    b = bench::run_for(opt.seconds, rc);
                } else {
                    b = bench::run_for(opt.seconds, rc);
                    a = bench::run_for(opt.seconds, lc);
                }
                if (!a.ok || !b.ok) {
                    note("rpc_bench: %s: a call failed while timed\n", key);
                    return false;
                }
                lib_rate.push_back(a.per_second());
                raw_rate.push_back(b.per_second());
                // The ratio is taken within a round, where both sides met nearly the same
                // conditions, and the median is taken afterwards. A disturbed round then shifts
                // one entry and not the ratio of the two medians.
                rate_ratio.push_back(a.per_second() / b.per_second());
                lib_cpu.push_back(a.cpu_us_per_call());
                raw_cpu.push_back(b.cpu_us_per_call());
                // A short run can measure no CPU time at all when the clock is coarse. Such a
                // round gives no ratio, as the division would have no meaning.
                if (b.cpu_us_per_call() > 0)
                    cpu_ratio.push_back(a.cpu_us_per_call() / b.cpu_us_per_call());
            }
            emit("rt." + key + ".lib", bench::median(lib_rate));
            emit("rt." + key + ".raw", bench::median(raw_rate));
            emit("rt." + key + ".ratio", bench::median(rate_ratio));
            emit("cpu." + key + ".lib", bench::median(lib_cpu));
            emit("cpu." + key + ".raw", bench::median(raw_cpu));
            emit("cpu." + key + ".ratio", bench::median(cpu_ratio));
        }
    }
    return true;
}

// Byte i must be i % 251, so byte 250 holds 250 and byte 251 holds 0 again. As 251 does not divide
// a power of two, data displaced by such a distance shows up: a shift of 256 bytes changes the
// values by 5.
bool blob_pattern_ok(const uint8_t *bytes, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        if (bytes[i] != static_cast<uint8_t>(i % 251))
            return false;
    }
    return true;
}

// BLOB of 1 MiB over TCP: the library decoding into the caller's buffer
// beside a raw loop that only receives the record.
bool section_blob()
{
    lib_client lib(opt.host.c_str(), opt.fast_prog, opt.version, "tcp");
    uint8_t address[16];
    if (!lib.made() || !lib.server_address(address)) {
        note("rpc_bench: %s: clnt_create failed\n", "blob");
        return false;
    }
    std::vector<uint8_t> destination(blob_size);
    uint32_t length = 0;
    // The library gets the buffer and its size and reports the length it decoded. The status, the
    // length and the contents must be right before timing starts.
    rpc_status status = lib.blob(blob_size, destination.data(), blob_size, &length);
    if (status != RS_SUCCESS || length != blob_size ||
        !blob_pattern_ok(destination.data(), length)) {
        note("rpc_bench: %s: the library's BLOB came back wrong\n", "blob");
        return false;
    }
    // The receive buffer is 4096 bytes larger than the data, because the reply also carries its
    // header and the length word.
    raw_client raw(true, address, opt.fast_prog, opt.version, bench::proc_blob, blob_args(),
                   blob_size + 4096);
    // The checks run from left to right, so the results are not looked at unless the call went
    // through and was accepted. The first word of the results is the length, and the data starts
    // four bytes after it.
    if (!raw.connected() || !raw.call() || !raw.accepted() ||
        bench::get_word(raw.results()) != blob_size ||
        !blob_pattern_ok(raw.results() + 4, blob_size)) {
        note("rpc_bench: %s: the raw BLOB came back wrong\n", "blob");
        return false;
    }
    note("rpc_bench: %s\n", "BLOB 1 MiB over tcp");
    // The timed call checks the length and not the pattern: looking at a million bytes each time
    // would be measured as part of the library's work.
    auto lc = [&] {
        uint32_t got = 0;
        return lib.blob(blob_size, destination.data(), blob_size, &got) == RS_SUCCESS &&
               got == blob_size;
    };
    auto rc = [&] { return raw.call(); };
    bench::run_for(opt.warmup, lc);
    bench::run_for(opt.warmup, rc);
    std::vector<double> lib_rate, raw_rate, ratio;
    for (int r = 0; r < opt.rounds; ++r) {
        sample a, b;
        if (r % 2 == 0) {
            a = bench::run_for(opt.seconds, lc);
            b = bench::run_for(opt.seconds, rc);
        } else {
            b = bench::run_for(opt.seconds, rc);
            a = bench::run_for(opt.seconds, lc);
        }
        if (!a.ok || !b.ok)
            return false;
        // 1 MiB is 1.048576 MB, so 1000 calls per second count as 1048.576 MB/s. The ratio needs
        // no such factor, as it would cancel out.
        double mb = double(blob_size) / 1e6;
        lib_rate.push_back(a.per_second() * mb);
        raw_rate.push_back(b.per_second() * mb);
        ratio.push_back(a.per_second() / b.per_second());
    }
    emit("blob.tcp.lib", bench::median(lib_rate));
    emit("blob.tcp.raw", bench::median(raw_rate));
    emit("blob.tcp.ratio", bench::median(ratio));
    return true;
}

// Handed to run_threads for the threads that call the library, to release what the library keeps
// per thread. The raw client's threads pass nullptr, since they do not use the library.
void library_thread_exit() { thread_end_tls_release(); }

// Null calls from 1 to N threads, each with its own client; the aggregate
// beside N times the one-thread figure of the same round.
bool section_threads()
{
    for (const char *transport : {"tcp", "udp"}) {
        bool stream = std::strcmp(transport, "tcp") == 0;
        uint8_t address[16];
        {
            // The probe finds the server's address and is destroyed at the end of this scope, so
            // its connection is not open during the timed runs.
            lib_client probe(opt.host.c_str(), opt.threads_prog, opt.version, transport);
            if (!probe.made() || !probe.server_address(address))
                return false;
        }
        // Makes the client of one thread and returns the call to repeat. An empty function tells
        // run_threads that no client could be made. The client is held by a shared_ptr because
        // std::function needs a callable that can be copied, and it lives as long as that
        // function.
        bench::call_maker make_lib = [transport]() -> std::function<bool()> {
            auto client = std::make_shared<lib_client>(opt.host.c_str(), opt.threads_prog,
                                                       opt.version, transport);
            if (!client->made())
                return {};
            return [client] { return client->null_call() == RS_SUCCESS; };
        };
        // The address is captured by reference, which is sound because the array lives for the
        // whole pass over this transport, longer than the runs that use it.
        bench::call_maker make_raw = [stream, &address]() -> std::function<bool()> {
            auto client =
                std::make_shared<raw_client>(stream, address, opt.threads_prog, opt.version,
                                             bench::proc_null, std::vector<uint8_t>{}, 65536);
            if (!client->connected())
                return {};
            return [client] { return client->call(); };
        };
        // The report needs a run with one thread as the base of its scaling, so a list given with
        // --threads should contain 1.
        for (int n : opt.thread_counts) {
            note("rpc_bench: threads %s\n", std::string(transport) + " x" + std::to_string(n));
            std::vector<double> lib_rate, raw_rate;
            for (int r = 0; r < opt.thread_rounds; ++r) {
                sample a, b;
                if (r % 2 == 0) {
                    a = bench::run_threads(n, opt.seconds, make_lib, library_thread_exit);
                    b = bench::run_threads(n, opt.seconds, make_raw, nullptr);
                } else {
                    b = bench::run_threads(n, opt.seconds, make_raw, nullptr);
                    a = bench::run_threads(n, opt.seconds, make_lib, library_thread_exit);
                }
                if (!a.ok || !b.ok) {
                    note("rpc_bench: threads %s: a call failed\n", transport);
                    return false;
                }
                lib_rate.push_back(a.per_second());
                raw_rate.push_back(b.per_second());
            }
            std::string key = std::string("thr.") + transport;
            // The thread count is the last part of the key, as in "thr.tcp.lib.4", and the report
            // finds the runs by trying the numbers there.
            emit(key + ".lib." + std::to_string(n), bench::median(lib_rate));
            emit(key + ".raw." + std::to_string(n), bench::median(raw_rate));
        }
    }
    return true;
}

// Allocations per call, counted by the library's allocator seam.
bool section_allocations()
{
    constexpr int calls = 2000;
    for (const char *transport : {"udp", "tcp"}) {
        lib_client lib(opt.host.c_str(), opt.fast_prog, opt.version, transport);
        if (!lib.made())
            return false;
        for (uint32_t procedure : {bench::proc_null, bench::proc_echo}) {
            lib_call call{&lib, procedure};
            // The first 100 calls go uncounted, so that buffers and tables made on first use do
            // not appear as a cost per call.
            for (int i = 0; i < 100; ++i)
                call();
            uint64_t before = norv::mem_allocation_count();
            for (int i = 0; i < calls; ++i) {
                if (!call())
                    return false;
            }
            uint64_t after = norv::mem_allocation_count();
            // The average over 2000 calls: 2000 allocations give 1, and a single one gives 0.0005,
            // which is enough to miss the report's target of zero.
            emit(std::string("alloc.") + transport +
                     (procedure == bench::proc_null ? ".null" : ".echo"),
                 double(after - before) / calls);
        }
    }
    return true;
}

// Heap bytes and allocations per idle client, over a batch of clients made
// after a first one has built the process-wide tables and caches.
bool section_memory()
{
    constexpr int clients = 64;
    for (const char *transport : {"tcp", "udp"}) {
        // This client stays alive until the end of the pass, so what it set up for the whole
        // process is already there at the first reading and is not charged to the 64 that follow.
        lib_client first(opt.host.c_str(), opt.fast_prog, opt.version, transport);
        if (!first.made())
            return false;
        int64_t heap_before = bench::heap_bytes_in_use();
        uint64_t allocations_before = norv::mem_allocation_count();
        // The clients are kept in this list until after the second reading. If they were released
        // earlier, their memory would be gone from the difference.
        std::vector<std::unique_ptr<lib_client>> idle;
        for (int i = 0; i < clients; ++i) {
            idle.push_back(std::make_unique<lib_client>(opt.host.c_str(), opt.fast_prog,
                                                        opt.version, transport));
            if (!idle.back()->made())
                return false;
        }
        int64_t heap_after = bench::heap_bytes_in_use();
        uint64_t allocations_after = norv::mem_allocation_count();
        std::string key = std::string("mem.") + transport;
        // A negative value means that the heap's size could not be read. The key is then left out
        // and the report prints a dash, while the allocation count is still written.
        if (heap_before >= 0 && heap_after >= 0)
            emit(key + ".bytes", double(heap_after - heap_before) / clients);
        emit(key + ".allocs", double(allocations_after - allocations_before) / clients);
    }
    return true;
}

// Calls in flight: null calls kept 32 deep on one client beside the same
// client one call at a time and beside a raw client that keeps 32
// outstanding with no library; threads that share one client through
// begin and end beside threads with a client each; and ops->call on one
// handle shared by threads beside one thread alone.
constexpr int flight_depth = 32;
// Also the depth of the raw pipeline in section_sharing, so that the raw client and the sharing
// threads have the same number of calls outstanding on one connection.
constexpr int sharing_threads = 16;
constexpr int serialised_threads = 15;

// Keeps 32 null calls outstanding on one handle. start fills the ring, each step ends the oldest
// call and begins another in its place, and drain ends what is left. Between steps the ring is
// full and next points at the oldest call. The handle is borrowed, so its client must outlive the
// ring.
struct pipelined_lib {
    client_handle *client;
    norv_call *ring[flight_depth] = {};
    int next = 0;

    bool start()
    {
        for (norv_call *&c : ring) {
            rpc_status status;
            c = norv_call_begin(client, bench::proc_null, xdr_void, nullptr, xdr_void, nullptr,
                                norv_timeval{25, 0}, &status);
            // The slots that were not reached stay null, the state that drain takes for empty.
            if (c == nullptr)
                return false;
        }
        return true;
    }
    bool operator()()
    {
        norv_call *&c = ring[next];
        // The reference stays bound to the slot chosen before next moves on, so the new call lands
        // where the old one was. After start, the steps use slots 0, 1, 2 up to 31 and then 0
        // again, which is the order in which the calls were begun.
        next = (next + 1) % flight_depth;
        if (norv_call_end(c, nullptr) != RS_SUCCESS)
            return false;
        rpc_status status;
        c = norv_call_begin(client, bench::proc_null, xdr_void, nullptr, xdr_void, nullptr,
                            norv_timeval{25, 0}, &status);
        return c != nullptr;
    }
    bool drain()
    {
        bool ok = true;
        for (norv_call *&c : ring) {
            // The call is ended before ok is looked at, so an earlier failure does not stop the
            // remaining calls from being ended. Written the other way round, && would skip them.
            if (c != nullptr)
                ok = norv_call_end(c, nullptr) == RS_SUCCESS && ok;
            c = nullptr;
        }
        return ok;
    }
};

// One call begun and ended at once by the same thread. When many threads do this on one handle,
// their calls are in flight together, up to one per thread.
bool begin_end(client_handle *client)
{
    rpc_status status;
    norv_call *c = norv_call_begin(client, bench::proc_null, xdr_void, nullptr, xdr_void, nullptr,
                                   norv_timeval{25, 0}, &status);
    return c != nullptr && norv_call_end(c, nullptr) == RS_SUCCESS;
}

bool section_pipelines(const char *transport, bool stream, const std::string &base)
{
    {
        // Single calls and the pipeline use separate clients, so a single call does not wait
        // behind the 32 outstanding ones on the same connection.
        lib_client one(opt.host.c_str(), opt.fast_prog, opt.version, transport);
        lib_client piped(opt.host.c_str(), opt.fast_prog, opt.version, transport);
        uint8_t address[16];
        if (!one.made() || !piped.made() || !one.server_address(address)) {
            note("rpc_bench: %s: clnt_create failed\n", base);
            return false;
        }
        raw_pipeline raw(stream, address, opt.fast_prog, opt.version);
        pipelined_lib lib{piped.handle()};
        // The conditions are tried in order: the raw pipeline must be connected before it is
        // filled, and the library's ring is filled last. From here on both stay full through the
        // warm-up and the rounds.
        if (!raw.connected() || !raw.start(flight_depth) || !lib.start()) {
            note("rpc_bench: %s: cannot start the pipelines\n", base);
            return false;
        }
        note("rpc_bench: calls in flight %s\n", base);
        lib_call alone{&one, bench::proc_null};
        auto raw_step = [&raw] { return raw.call(); };
        bench::run_for(opt.warmup, alone);
        bench::run_for(opt.warmup, lib);
        bench::run_for(opt.warmup, raw_step);
        std::vector<double> one_rate, lib_rate, raw_rate, speedup, to_raw, one_cpu, lib_cpu,
            cpu_ratio;
        // The three are timed one after the other in each round, and the ratios come from that
        // round. With 40000 calls per second alone and 240000 in the pipeline, the speedup is 6.
        for (int r = 0; r < opt.rounds; ++r) {
            sample a = bench::run_for(opt.seconds, alone);
            sample b = bench::run_for(opt.seconds, lib);
            sample c = bench::run_for(opt.seconds, raw_step);
            if (!a.ok || !b.ok || !c.ok) {
                note("rpc_bench: %s: a call failed while timed\n", base);
                return false;
            }
            one_rate.push_back(a.per_second());
            lib_rate.push_back(b.per_second());
            raw_rate.push_back(c.per_second());
            speedup.push_back(b.per_second() / a.per_second());
            to_raw.push_back(b.per_second() / c.per_second());
            one_cpu.push_back(a.cpu_us_per_call());
            lib_cpu.push_back(b.cpu_us_per_call());
            if (a.cpu_us_per_call() > 0)
                cpu_ratio.push_back(b.cpu_us_per_call() / a.cpu_us_per_call());
        }
        // The outstanding calls are collected while their clients still exist. If one of them
        // fails, no figures of this transport's pipelines are written.
        if (!lib.drain() || !raw.drain())
            return false;
        emit(base + ".one", bench::median(one_rate));
        emit(base + ".d32.lib", bench::median(lib_rate));
        emit(base + ".d32.raw", bench::median(raw_rate));
        emit(base + ".d32.speedup", bench::median(speedup));
        emit(base + ".d32.to_raw", bench::median(to_raw));
        emit(base + ".cpu.one", bench::median(one_cpu));
        emit(base + ".cpu.d32", bench::median(lib_cpu));
        emit(base + ".cpu.ratio", bench::median(cpu_ratio));

        // The same at a 2 ms round trip: the figure that pipelining lifts.
        if (opt.delay_prog != 0) {
            // The slow runs have clients and a ring of their own, as they go to another program
            // number.
            lib_client slow_one(opt.host.c_str(), opt.delay_prog, opt.version, transport);
            lib_client slow_piped(opt.host.c_str(), opt.delay_prog, opt.version, transport);
            if (!slow_one.made() || !slow_piped.made()) {
                note("rpc_bench: %s: clnt_create failed (2 ms server)\n", base);
                return false;
            }
            pipelined_lib slow_lib{slow_piped.handle()};
            lib_call slow_alone{&slow_one, bench::proc_null};
            if (!slow_lib.start()) {
                note("rpc_bench: %s: cannot start the pipeline (2 ms server)\n", base);
                return false;
            }
            std::vector<double> slow_one_rate, slow_lib_rate, slow_speedup;
            // With replies held for 2 ms, one call at a time reaches at most 500 calls per second,
            // so a run of 0.25 s would count no more than about 125. Half a second at least gives
            // a steadier rate, and the limit of five rounds below keeps the total time down.
            double slow_seconds = std::max(opt.seconds, 0.5);
            for (int r = 0; r < std::min(opt.rounds, 5); ++r) {
                sample a = bench::run_for(slow_seconds, slow_alone);
                sample b = bench::run_for(slow_seconds, slow_lib);
                if (!a.ok || !b.ok)
                    return false;
                slow_one_rate.push_back(a.per_second());
                slow_lib_rate.push_back(b.per_second());
                // A round trip of 2 ms carries one call or up to 32, so the depth of the ring sets
                // the ceiling of this speedup at about 32.
                slow_speedup.push_back(b.per_second() / a.per_second());
            }
            if (!slow_lib.drain())
                return false;
            emit(base + ".rtt2.one", bench::median(slow_one_rate));
            emit(base + ".rtt2.d32", bench::median(slow_lib_rate));
            emit(base + ".rtt2.speedup", bench::median(slow_speedup));
        }
    }
    return true;
}

bool section_sharing(const char *transport, const std::string &base)
{
    {
        // Threads: one shared client through begin and end, or a client each;
        // and, for what one connection carries at all (the server answers a
        // connection in one worker), a raw client keeping as many calls
        // outstanding on one connection as there are threads.
        std::vector<double> shared_rate, own_rate, share_ratio, raw_rate, to_raw;
        std::vector<double> serial_rate, single_rate, serial_ratio, serial_cpu, single_cpu;
        for (int r = 0; r < opt.thread_rounds; ++r) {
            // The clients are made anew in each round, so no round inherits a connection or a
            // queue from the one before.
            lib_client shared(opt.host.c_str(), opt.threads_prog, opt.version, transport);
            if (!shared.made()) {
                note("rpc_bench: %s: clnt_create failed (shared client)\n", base);
                clnt_pcreateerror("rpc_bench");
                return false;
            }
            // A borrowed pointer that the thread functions below copy. It is valid for them
            // because the client lives until the end of the round, after run_threads has returned.
            client_handle *h = shared.handle();
            uint8_t address[16];
            if (!shared.server_address(address)) {
                note("rpc_bench: %s: no server address (shared client)\n", base);
                return false;
            }
            raw_pipeline raw(std::strcmp(transport, "tcp") == 0, address, opt.threads_prog,
                             opt.version);
            if (!raw.connected() || !raw.start(sharing_threads)) {
                note("rpc_bench: %s: cannot start the raw pipeline (threads)\n", base);
                return false;
            }
            sample p = bench::run_for(opt.seconds, [&raw] { return raw.call(); });
            // The raw pipeline is emptied before the threads start, so its calls do not take up
            // the server while the library is timed.
            if (!p.ok || !raw.drain()) {
                note("rpc_bench: %s: the raw pipeline failed (threads)\n", base);
                return false;
            }
            raw_rate.push_back(p.per_second());
            // The maker gives every thread the same handle, in contrast to the next run, where it
            // creates a client per thread.
            sample s = bench::run_threads(
                sharing_threads, opt.seconds,
                [h] { return std::function<bool()>([h] { return begin_end(h); }); },
                library_thread_exit);
            // Both return statements name std::function because the return type of a lambda is
            // deduced and must be the same in each of them. The empty one reports that the client
            // could not be made.
            sample o = bench::run_threads(
                sharing_threads, opt.seconds,
                [transport] {
                    auto client = std::make_shared<lib_client>(opt.host.c_str(), opt.threads_prog,
                                                               opt.version, transport);
                    if (!client->made())
                        return std::function<bool()>();
                    return std::function<bool()>(
                        [client] { return client->null_call() == RS_SUCCESS; });
                },
                library_thread_exit);
            // ops->call on one handle without calls in flight: the calls
            // take turns through the busy flag.
            lib_client serial(opt.host.c_str(), opt.threads_prog, opt.version, transport);
            client_handle *sh = serial.handle();
            if (sh == nullptr) {
                note("rpc_bench: %s: clnt_create failed (serialised client)\n", base);
                clnt_pcreateerror("rpc_bench");
                return false;
            }
            // Fifteen threads call through the handle's own operation and not through begin and
            // end. The comparison with one thread shows whether taking turns costs throughput: a
            // ratio of 1 means that nothing was lost.
            sample q = bench::run_threads(
                serialised_threads, opt.seconds,
                [sh] {
                    client_handle *h = sh;
                    return std::function<bool()>([h] {
                        return h->ops->call(h, bench::proc_null, xdr_void, nullptr, xdr_void,
                                            nullptr, norv_timeval{25, 0}) == RS_SUCCESS;
                    });
                },
                library_thread_exit);
            lib_client single(opt.host.c_str(), opt.threads_prog, opt.version, transport);
            lib_call single_call{&single, bench::proc_null};
            sample w = bench::run_for(opt.seconds, single_call);
            // The four runs are checked together before a figure of theirs is stored, so the lists
            // below stay equally long.
            if (!s.ok || !o.ok || !q.ok || !w.ok) {
                note("rpc_bench: %s: a threaded call failed\n", base);
                return false;
            }
            shared_rate.push_back(s.per_second());
            own_rate.push_back(o.per_second());
            share_ratio.push_back(s.per_second() / o.per_second());
            // The last entry of raw_rate belongs to this round, since it was added above before
            // the threads ran.
            to_raw.push_back(s.per_second() / raw_rate.back());
            serial_rate.push_back(q.per_second());
            single_rate.push_back(w.per_second());
            serial_ratio.push_back(q.per_second() / w.per_second());
            serial_cpu.push_back(q.cpu_us_per_call());
            single_cpu.push_back(w.cpu_us_per_call());
        }
        emit(base + ".shared16", bench::median(shared_rate));
        emit(base + ".own16", bench::median(own_rate));
        emit(base + ".shared16.ratio", bench::median(share_ratio));
        emit(base + ".raw16", bench::median(raw_rate));
        emit(base + ".shared16.to_raw", bench::median(to_raw));
        emit(base + ".opscall15", bench::median(serial_rate));
        emit(base + ".opscall1", bench::median(single_rate));
        emit(base + ".opscall15.ratio", bench::median(serial_ratio));
        emit(base + ".opscall15.cpu", bench::median(serial_cpu));
        emit(base + ".opscall1.cpu", bench::median(single_cpu));
    }
    return true;
}

// threads_only: the rows of threads alone (the section "share"), for a
// quick look at them.
bool section_flight(bool threads_only)
{
    for (const char *transport : {"tcp", "udp"}) {
        bool stream = std::strcmp(transport, "tcp") == 0;
        std::string base = std::string("flight.") + transport;
        // With threads_only set, the keys of the pipelines are not written, and the report leaves
        // out their rows.
        if (!threads_only && !section_pipelines(transport, stream, base))
            return false;
        if (!section_sharing(transport, base))
            return false;
    }
    return true;
}

// The loops that callgrind counts (--toggle-collect=*counted_calls*): only
// the calls, not the creation or the process start.
[[gnu::noinline]] long counted_calls_lib(lib_client &client, long n)
{
    long ok = 0;
    for (long i = 0; i < n; ++i)
        ok += client.null_call() == RS_SUCCESS;
    return ok;
}

// noinline keeps the loop a function of its own, so callgrind can find it by name. Merged into
// count_mode, it would no longer match the pattern.
[[gnu::noinline]] long counted_calls_raw(raw_client &client, long n)
{
    long ok = 0;
    // A successful call adds 1 and a failed one 0, so the sum can be compared with the number of
    // calls asked for.
    for (long i = 0; i < n; ++i)
        ok += client.call();
    return ok;
}

int count_mode()
{
    // The library's client is made for the raw mode too, because the server's address comes from
    // it. It stands outside the counted functions, so its creation is not collected.
    lib_client lib(opt.host.c_str(), opt.prog, opt.version, opt.transport.c_str());
    uint8_t address[16];
    if (!lib.made() || !lib.server_address(address)) {
        clnt_pcreateerror("rpc_bench count");
        return 1;
    }
    long ok = 0;
    if (opt.client == "lib") {
        counted_calls_lib(lib, 100);
        ok = counted_calls_lib(lib, opt.calls);
    } else {
        raw_client raw(opt.transport == "tcp", address, opt.prog, opt.version, bench::proc_null,
                       std::vector<uint8_t>{}, 65536);
        counted_calls_raw(raw, 100);
        ok = counted_calls_raw(raw, opt.calls);
    }
    std::printf("calls=%ld ok=%ld\n", opt.calls, ok);
    // The exit status is 0 when the calls of the main loop all succeeded, so a count that includes
    // failures can be recognised and rejected.
    return ok == opt.calls ? 0 : 1;
}

// Powers of two below the core count, then the core count itself: 12 cores give 1, 2, 4, 8, 12 and
// 16 cores give 1, 2, 4, 8, 16, without a repeated last entry. When hardware_concurrency does not
// know and returns 0, the list stays 1, 2, 4.
std::vector<int> default_thread_counts()
{
    int cores = static_cast<int>(std::thread::hardware_concurrency());
    std::vector<int> counts = {1, 2, 4};
    for (int n = 8; n < cores; n *= 2)
        counts.push_back(n);
    if (cores > 4)
        counts.push_back(cores);
    return counts;
}

// Fills opt from arguments of the form --name=value. An unknown name stops the run, so a misspelt
// option is not passed over in silence. The defaults that depend on other options are set after
// the loop, once the arguments have been read.
bool parse(int argc, char **argv, int first)
{
    for (int i = first; i < argc; ++i) {
        std::string a = argv[i];
        size_t eq = a.find('=');
        // Without an equals sign eq is npos, so the name is the whole argument and the value is
        // empty.
        std::string name = a.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : a.substr(eq + 1);
        // Counts are read as floating point too, so --calls=1e6 works as well as 1000000.
        auto number = [&value] { return std::strtod(value.c_str(), nullptr); };
        auto word = [&value] {
            // Base 0 lets a program number be written in decimal or, with 0x in front, in
            // hexadecimal.
            return static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
        };
        if (name == "--host")
            opt.host = value;
        else if (name == "--fast-prog")
            opt.fast_prog = word();
        else if (name == "--threads-prog")
            opt.threads_prog = word();
        else if (name == "--rtea-prog")
            opt.rtea_prog = word();
        else if (name == "--delay-prog")
            opt.delay_prog = word();
        else if (name == "--vers")
            opt.version = word();
        else if (name == "--rounds")
            opt.rounds = std::max(1, static_cast<int>(number()));
        else if (name == "--thread-rounds")
            opt.thread_rounds = std::max(1, static_cast<int>(number()));
        else if (name == "--seconds")
            opt.seconds = number();
        else if (name == "--warmup")
            opt.warmup = number();
        else if (name == "--rtea-warmup")
            opt.rtea_warmup = number();
        else if (name == "--sections")
            opt.sections = value;
        else if (name == "--prefix")
            opt.prefix = value;
        else if (name == "--threads") {
            opt.thread_counts.clear();
            // For "1,8" the first pass finds the comma at 1, stores 1 and moves to 2. The second
            // finds none, takes the rest as 8 and sets the position to the length, which ends the
            // loop.
            for (size_t at = 0; at < value.size();) {
                size_t comma = value.find(',', at);
                opt.thread_counts.push_back(std::atoi(value.substr(at, comma - at).c_str()));
                at = comma == std::string::npos ? value.size() : comma + 1;
            }
        } else if (name == "--prog")
            opt.prog = word();
        else if (name == "--transport")
            opt.transport = value;
        else if (name == "--client")
            opt.client = value;
        else if (name == "--calls")
            opt.calls = static_cast<long>(number());
        else {
            std::fprintf(stderr, "rpc_bench: unknown argument %s\n", a.c_str());
            return false;
        }
    }
    if (opt.thread_counts.empty())
        opt.thread_counts = default_thread_counts();
    // Without a server of its own, the thread runs use the one with a single worker.
    if (opt.threads_prog == 0)
        opt.threads_prog = opt.fast_prog;
    return true;
}

// Returns 2 when the required program number is missing, 1 when a section failed and 0 otherwise.
// A failed section does not stop the following ones, so a run still yields the figures it can.
int measure_mode()
{
    if (opt.fast_prog == 0) {
        std::fprintf(stderr, "rpc_bench measure: --fast-prog is required\n");
        return 2;
    }
    emit("meta.cores", std::thread::hardware_concurrency());
    emit("meta.rounds", opt.rounds);
    emit("meta.seconds", opt.seconds);
    bool ok = true;
    if (has_section("rt")) {
        // The section stands to the left of && so that it runs even after an earlier failure. With
        // ok first, a single failure would skip the rest.
        ok = section_round_trips("fast", opt.fast_prog, opt.warmup) && ok;
        if (opt.rtea_prog != 0)
            ok = section_round_trips("rtea", opt.rtea_prog, opt.rtea_warmup) && ok;
    }
    if (has_section("blob"))
        ok = section_blob() && ok;
    if (has_section("threads"))
        ok = section_threads() && ok;
    if (has_section("alloc"))
        ok = section_allocations() && ok;
    if (has_section("mem"))
        ok = section_memory() && ok;
    // "share" alone runs just the thread rows; if "flight" is listed too, the full section runs
    // once.
    if (has_section("flight") || has_section("share"))
        ok = section_flight(!has_section("flight")) && ok;
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: rpc_bench measure|count|report ...\n");
        return 2;
    }
    std::string mode = argv[1];
    // The report reads files and needs neither sockets nor the library, so it returns before
    // either is started.
    if (mode == "report")
        return bench::print_report(std::vector<std::string>(argv + 2, argv + argc));
    if (!parse(argc, argv, 2))
        return 2;
    if (!bench::net_start()) {
        std::fprintf(stderr, "rpc_bench: the socket layer does not start\n");
        return 1;
    }
    // The library's locks are set up before a mode creates its first client.
    mt_init_mutexes(0);
    // The clients are locals of the mode functions, so they are destroyed when those return and
    // before the releases below. An unknown mode gives status 2 and still passes through the same
    // shutdown.
    int status = mode == "measure" ? measure_mode() : mode == "count" ? count_mode() : 2;
    // The shutdown goes backwards through the start: the library's shared resources and thread
    // data first, then its locks, and the socket layer last.
    finalReleaseLibnorvResources();
    final_tls_release();
    mt_release_mutexes();
    bench::net_stop();
    return status;
}
