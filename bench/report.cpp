// Formats the figures of one benchmark run as one table: a block for the
// native build and, when the Windows build ran under Wine, the same block
// for it (keys prefixed "win."). Targets are judged on the figures against
// the benchmark's own server; the Remote Tea server is there for reference.
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace bench {

namespace {

using figures = std::map<std::string, double>;

// A view of the figures through one key prefix, so that print_block can ask for the same keys in
// both builds. It keeps a reference to the map and not a copy: the map must outlive the block, as
// it does in print_report, where both are locals of the same call.
class block {
public:
    block(const figures &all, std::string prefix) : all_(all), prefix_(std::move(prefix)) {}

    // A missing key comes back as an empty optional and not as zero. A figure that was not
    // measured then prints as a dash and is left out of the worst case, where a zero would count
    // as a real result.
    std::optional<double> get(const std::string &key) const
    {
        auto found = all_.find(prefix_ + key);
        if (found == all_.end())
            return std::nullopt;
        return found->second;
    }
    // Tells the Windows block from the native one, for the text that names how CPU time was read.
    bool prefixed() const { return !prefix_.empty(); }
    bool any(const std::string &start) const
    {
        // The map is sorted, so keys with a common start stand together and the first key not less
        // than that start decides the answer. With the prefix "win." and the start "rt.", the
        // search lands on the first "win.rt." key if there is one, and otherwise on a key that
        // fails the comparison or at the end.
        auto found = all_.lower_bound(prefix_ + start);
        return found != all_.end() &&
               found->first.compare(0, prefix_.size() + start.size(), prefix_ + start) == 0;
    }

private:
    const figures &all_;
    std::string prefix_;
};

std::string number(std::optional<double> v, const char *format = "%.0f")
{
    // The dash keeps the column filled, so the rest of the row stays aligned when a figure is
    // missing.
    if (!v)
        return "-";
    char text[64];
    // snprintf cuts the text at the buffer's size, so a very large value printed with "%.0f" is
    // shortened and does not run over.
    std::snprintf(text, sizeof text, format, *v);
    return text;
}

std::string ratio(std::optional<double> v) { return number(v, "%.2f"); }

std::optional<double> divide(std::optional<double> a, std::optional<double> b)
{
    // An absent operand or a zero divisor gives an absent ratio, which carries on through
    // worst_of, number and judge with no further checks at the callers.
    if (!a || !b || *b == 0)
        return std::nullopt;
    return *a / *b;
}

const char *verdict(bool met) { return met ? "met" : "MISSED"; }

struct target_tally {
    std::vector<std::string> lines;

    // Adds one line to the list that print_block prints at its end. The flag at_least gives the
    // direction: true for rates, where the bound is a floor, and false for costs, where it is a
    // ceiling.
    void judge(const std::string &what, std::optional<double> worst, bool at_least, double bound)
    {
        char text[200];
        if (!worst) {
            std::snprintf(text, sizeof text, "  %-52s  not measured", what.c_str());
        } else {
            // The unrounded value is compared while the line shows two decimals. A ratio of 0.896
            // against a floor of 0.9 prints as 0.90 and is still MISSED.
            bool met = at_least ? *worst >= bound : *worst <= bound;
            std::snprintf(text, sizeof text, "  %-52s  worst %.2f  %s", what.c_str(), *worst,
                          verdict(met));
        }
        lines.push_back(text);
    }

    // A line among the targets that has no bound and so no verdict. It uses the same column width
    // as judge, so the two kinds line up.
    void inform(const std::string &what, std::optional<double> worst)
    {
        char text[200];
        std::snprintf(text, sizeof text, "  %-52s  worst %s", what.c_str(), ratio(worst).c_str());
        lines.push_back(text);
    }
};

// Folds one more figure into a running worst case; an absent side leaves the other unchanged. With
// lowest set, a start of nothing followed by 0.95, a missing figure and 0.88 gives 0.95, 0.95 and
// then 0.88. If nothing was measured the result stays empty and judge says so.
std::optional<double> worst_of(std::optional<double> a, std::optional<double> b, bool lowest)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return lowest ? std::min(*a, *b) : std::max(*a, *b);
}

// These words are parts of the keys as well as the order of the rows, so they must match what the
// measuring side writes.
const char *const transports[] = {"tcp", "udp"};
const char *const procedures[] = {"null", "echo"};

std::string call_name(const char *transport, const char *procedure)
{
    // The text is compared through std::string because comparing two char pointers would compare
    // addresses.
    return std::string(transport) + (std::string(procedure) == "echo" ? " ECHO 64 B" : " NULL");
}

// Prints the sections in a fixed order and leaves out a section when no key starts with its name.
// Verdicts are gathered on the way and printed last, so a section that did not run adds no target
// lines.
void print_block(const block &b, const std::string &title)
{
    std::printf("\n== %s\n", title.c_str());
    // The core count goes into the heading and also limits which thread counts are judged in
    // section 5.
    auto cores = b.get("meta.cores");
    auto rounds = b.get("meta.rounds");
    auto seconds = b.get("meta.seconds");
    std::printf(
        "cores: %s; each figure the median of %s runs of %s s; every ratio from the same runs\n",
        number(cores).c_str(), number(rounds).c_str(), number(seconds, "%.2g").c_str());
    target_tally targets;

    if (b.any("rt.")) {
        std::printf("\n1. Round trips per second, one thread, IPv4 loopback (clnt_create, then "
                    "call in a loop)\n");
        std::printf("  %-19s %-13s %10s %10s %8s %12s %8s\n", "server", "call", "library", "raw",
                    "lib/raw", "Remote Tea", "lib/RT");
        std::printf("  %-19s %-13s %10s %10s %8s %12s %8s\n", "", "", "", "", "", "client", "");
        std::optional<double> worst;
        for (const char *server : {"fast", "rtea"}) {
            for (const char *t : transports) {
                for (const char *p : procedures) {
                    // Builds keys such as "rt.fast.tcp.null", to which the suffixes .lib, .raw,
                    // .ratio and .java are added.
                    std::string key = std::string("rt.") + server + "." + t + "." + p;
                    auto lib = b.get(key + ".lib");
                    if (!lib)
                        continue;
                    auto java = b.get(key + ".java");
                    // The lib/raw column is read from its own key, the median of the ratios of
                    // single rounds, so it can differ a little from the quotient of the two rates
                    // beside it. The ratio to Remote Tea is divided here from the two printed
                    // figures.
                    std::printf(
                        "  %-19s %-13s %10s %10s %8s %12s %8s\n",
                        std::string(server) == "fast" ? "benchmark server" : "Remote Tea server",
                        call_name(t, p).c_str(), number(lib).c_str(),
                        number(b.get(key + ".raw")).c_str(), ratio(b.get(key + ".ratio")).c_str(),
                        number(java).c_str(), ratio(divide(lib, java)).c_str());
                    // Rows for the Remote Tea server are printed but kept out of the verdict.
                    if (std::string(server) == "fast")
                        worst = worst_of(worst, b.get(key + ".ratio"), true);
                }
            }
        }
        targets.judge("round trips library / raw >= 0.9", worst, true, 0.9);
    }

    if (b.any("cpu.")) {
        std::printf(
            "\n2. Client CPU per call, microseconds (user + system of the client process, %s)\n",
            b.prefixed() ? "GetProcessTimes;\n   the wineserver's share is not counted"
                         : "getrusage");
        std::printf("  %-19s %-13s %10s %10s %8s\n", "server", "call", "library", "raw", "lib/raw");
        std::optional<double> worst;
        for (const char *server : {"fast", "rtea"}) {
            for (const char *t : transports) {
                for (const char *p : procedures) {
                    std::string key = std::string("cpu.") + server + "." + t + "." + p;
                    auto lib = b.get(key + ".lib");
                    if (!lib)
                        continue;
                    std::printf("  %-19s %-13s %10s %10s %8s\n",
                                std::string(server) == "fast" ? "benchmark server"
                                                              : "Remote Tea server",
                                call_name(t, p).c_str(), number(lib, "%.2f").c_str(),
                                number(b.get(key + ".raw"), "%.2f").c_str(),
                                ratio(b.get(key + ".ratio")).c_str());
                    // Here the highest ratio is the worst, since the figure is a cost.
                    if (std::string(server) == "fast")
                        worst = worst_of(worst, b.get(key + ".ratio"), false);
                }
            }
        }
        targets.judge("CPU per call library / raw <= 1.3", worst, false, 1.3);
    }

    if (b.any("ir.")) {
        std::printf(
            "\n3. Instructions per null call (valgrind --tool=callgrind over %s calls; user-space\n"
            "   instructions of the client only: the kernel's share of each system call is not "
            "seen)\n",
            number(b.get("ir.calls")).c_str());
        std::printf("  %-13s %10s %10s %8s\n", "call", "library", "raw", "lib/raw");
        std::optional<double> worst;
        for (const char *t : transports) {
            std::string key = std::string("ir.") + t + ".null";
            auto lib = b.get(key + ".lib");
            auto raw = b.get(key + ".raw");
            if (!lib && !raw)
                continue;
            // The ratio is computed here from the two counts. If one of them is missing, the row
            // still prints with a dash and the worst case is unchanged.
            auto r = divide(lib, raw);
            std::printf("  %-13s %10s %10s %8s\n", call_name(t, "null").c_str(),
                        number(lib).c_str(), number(raw).c_str(), ratio(r).c_str());
            worst = worst_of(worst, r, false);
        }
        // The same worst ratio is held against two bounds: a ratio of 2.10 misses 1.3 and meets 3.
        targets.judge("instructions per call library / raw <= 1.3", worst, false, 1.3);
        // What is left of a call once calls are pipelined.
        targets.judge("instructions per call library / raw <= 3 (calls in flight)", worst, false,
                      3.0);
    }

    if (b.any("blob.")) {
        std::printf("\n4. BLOB of 1 MiB over TCP, MB/s (library decoding into the caller's buffer; "
                    "raw: receive loop)\n");
        std::printf("  %10s %10s %8s\n", "library", "raw", "lib/raw");
        // This section has one row and no target, so it leaves nothing in the tally.
        std::printf("  %10s %10s %8s\n", number(b.get("blob.tcp.lib")).c_str(),
                    number(b.get("blob.tcp.raw")).c_str(), ratio(b.get("blob.tcp.ratio")).c_str());
    }

    if (b.any("thr.")) {
        std::printf("\n5. Threads, each with its own client: NULL calls to the benchmark server, "
                    "aggregate per second\n");
        std::printf(
            "   (scaling = aggregate / (N x one thread); target 0.7 up to the core count)\n");
        std::printf("  %-5s %7s %10s %8s %10s %8s %8s\n", "", "threads", "library", "scaling",
                    "raw", "scaling", "lib/raw");
        std::optional<double> worst, worst_relative;
        for (const char *t : transports) {
            // The one-thread rate is the base of the scaling. Without a run at one thread, the
            // scaling columns show dashes and nothing enters the worst case.
            auto lib1 = b.get(std::string("thr.") + t + ".lib.1");
            auto raw1 = b.get(std::string("thr.") + t + ".raw.1");
            // The thread counts can be chosen freely on the command line and are not written as a
            // list, so the loop tries the numbers up to 4096 and skips those without a figure. A
            // higher count would not be shown.
            for (int n = 1; n <= 4096; ++n) {
                char lib_key[48], raw_key[48];
                std::snprintf(lib_key, sizeof lib_key, "thr.%s.lib.%d", t, n);
                std::snprintf(raw_key, sizeof raw_key, "thr.%s.raw.%d", t, n);
                auto lib = b.get(lib_key);
                if (!lib)
                    continue;
                auto raw = b.get(raw_key);
                // If one thread makes 50000 calls per second and four make 160000, the scaling is
                // 160000 / (50000 x 4) = 0.80.
                auto lib_scale = lib1 ? divide(lib, *lib1 * n) : std::nullopt;
                auto raw_scale = raw1 ? divide(raw, *raw1 * n) : std::nullopt;
                std::printf("  %-5s %7d %10s %8s %10s %8s %8s\n", t, n, number(lib).c_str(),
                            ratio(lib_scale).c_str(), number(raw).c_str(), ratio(raw_scale).c_str(),
                            ratio(divide(lib, raw)).c_str());
                // One thread scales to 1 by definition and would say nothing. Counts above the
                // number of cores are printed but not judged, as the target holds up to the core
                // count; when that count is unknown they are judged as well.
                if (n > 1 && (!cores || n <= *cores)) {
                    worst = worst_of(worst, lib_scale, true);
                    // Dividing by the raw client's scaling takes out what the machine and the
                    // server cost both sides. A library at 0.60 beside a raw client at 0.75 gives
                    // 0.80.
                    worst_relative = worst_of(worst_relative, divide(lib_scale, raw_scale), true);
                }
            }
        }
        targets.judge("thread scaling (library) >= 0.7 x N", worst, true, 0.7);
        targets.inform("  for comparison: library scaling / raw scaling", worst_relative);
    }

    if (b.any("alloc.")) {
        std::printf("\n6. Allocations per call (the library's allocator count)\n");
        std::optional<double> worst;
        for (const char *t : {"udp", "tcp"}) {
            for (const char *p : procedures) {
                auto v = b.get(std::string("alloc.") + t + "." + p);
                if (!v)
                    continue;
                std::printf("  %-13s %10s\n", call_name(t, p).c_str(), number(v, "%.3f").c_str());
                // Stated: a datagram call whose results allocate nothing, and a
                // stream null call; the ECHO result decodes into the caller's buffer.
                worst = worst_of(worst, v, false);
            }
        }
        // The bound is exact. One allocation in 2000 calls is 0.0005, which misses the target
        // although the line shows the worst as 0.00.
        targets.judge("allocations per call = 0", worst, false, 0.0);
    }

    if (b.any("mem.")) {
        std::printf("\n7. Memory per idle client (C runtime heap; socket buffers in the kernel not "
                    "included)\n");
        std::printf("  %-10s %12s %24s\n", "kind", "heap bytes", "allocations to make it");
        for (const char *t : transports) {
            auto bytes = b.get(std::string("mem.") + t + ".bytes");
            auto allocs = b.get(std::string("mem.") + t + ".allocs");
            // One of the two figures is enough for a row: the byte count is left out by the
            // measuring side when the heap cannot be read.
            if (!bytes && !allocs)
                continue;
            std::printf("  %-10s %12s %24s\n", std::string(t) == "tcp" ? "stream" : "datagram",
                        number(bytes).c_str(), number(allocs, "%.1f").c_str());
        }
    }

    if (b.any("flight.")) {
        std::printf(
            "\n8. Calls in flight: NULL calls per second on one client (benchmark server)\n");
        std::printf("  %-5s %12s %12s %12s %9s %8s %10s %10s %8s\n", "", "one at once",
                    "32 in flight", "raw 32", "speedup", "to raw", "cpu one", "cpu 32", "cpu x");
        for (const char *t : transports) {
            std::string k = std::string("flight.") + t;
            // A run of the "share" section alone writes no figures for single calls, so this row
            // and its targets are skipped while the thread rows below still print.
            if (!b.get(k + ".one"))
                continue;
            std::printf("  %-5s %12s %12s %12s %9s %8s %10s %10s %8s\n", t,
                        number(b.get(k + ".one")).c_str(), number(b.get(k + ".d32.lib")).c_str(),
                        number(b.get(k + ".d32.raw")).c_str(),
                        ratio(b.get(k + ".d32.speedup")).c_str(),
                        ratio(b.get(k + ".d32.to_raw")).c_str(),
                        number(b.get(k + ".cpu.one"), "%.1f").c_str(),
                        number(b.get(k + ".cpu.d32"), "%.1f").c_str(),
                        ratio(b.get(k + ".cpu.ratio")).c_str());
            // The transports are judged one by one in this section, so a slow one is named in its
            // own line and not hidden in a common worst case.
            targets.judge(std::string(t) + " 32 in flight / one at once >= 5",
                          b.get(k + ".d32.speedup"), true, 5.0);
            targets.judge(std::string(t) + " 32 in flight / raw 32 >= 0.8",
                          b.get(k + ".d32.to_raw"), true, 0.8);
            targets.judge(std::string(t) + " CPU per call at 32 / ops->call <= 1.2",
                          b.get(k + ".cpu.ratio"), false, 1.2);
        }
        // These keys exist when the run was given a server that delays its replies, so the heading
        // too waits for one of them.
        if (b.get("flight.tcp.rtt2.one") || b.get("flight.udp.rtt2.one")) {
            std::printf("  %-5s %22s %22s %9s   (2 ms round trip)\n", "", "one at once",
                        "32 in flight", "speedup");
            for (const char *t : transports) {
                std::string k = std::string("flight.") + t + ".rtt2";
                if (!b.get(k + ".one"))
                    continue;
                std::printf("  %-5s %22s %22s %9s\n", t, number(b.get(k + ".one")).c_str(),
                            number(b.get(k + ".d32")).c_str(),
                            ratio(b.get(k + ".speedup")).c_str());
                targets.judge(std::string(t) + " at 2 ms: 32 in flight / one at once >= 20",
                              b.get(k + ".speedup"), true, 20.0);
            }
        }
        std::printf("  %-5s %14s %14s %8s %16s %14s %8s %12s %12s\n", "", "16 share one",
                    "16 own each", "ratio", "ops->call x15", "ops->call x1", "ratio", "cpu x15",
                    "cpu x1");
        for (const char *t : transports) {
            std::string k = std::string("flight.") + t;
            if (!b.get(k + ".shared16"))
                continue;
            std::printf("  %-5s %14s %14s %8s %16s %14s %8s %12s %12s\n", t,
                        number(b.get(k + ".shared16")).c_str(), number(b.get(k + ".own16")).c_str(),
                        ratio(b.get(k + ".shared16.ratio")).c_str(),
                        number(b.get(k + ".opscall15")).c_str(),
                        number(b.get(k + ".opscall1")).c_str(),
                        ratio(b.get(k + ".opscall15.ratio")).c_str(),
                        number(b.get(k + ".opscall15.cpu"), "%.1f").c_str(),
                        number(b.get(k + ".opscall1.cpu"), "%.1f").c_str());
            targets.judge(std::string(t) + " 16 threads sharing / a client each >= 0.8",
                          b.get(k + ".shared16.ratio"), true, 0.8);
            targets.judge(std::string(t) + " ops->call 15 threads / one thread >= 1",
                          b.get(k + ".opscall15.ratio"), true, 1.0);
        }
        // The server answers one connection in one worker: what a raw client
        // gets through one connection bounds the sharing client.
        for (const char *t : transports) {
            std::string k = std::string("flight.") + t;
            if (!b.get(k + ".raw16"))
                continue;
            std::printf("  %-5s 16 share one / raw client, 16 outstanding on one connection: "
                        "%s / %s = %s\n",
                        t, number(b.get(k + ".shared16")).c_str(),
                        number(b.get(k + ".raw16")).c_str(),
                        ratio(b.get(k + ".shared16.to_raw")).c_str());
        }
    }

    std::printf("\nTargets (benchmark server):\n");
    for (const std::string &line : targets.lines)
        std::printf("%s\n", line.c_str());
}

}  // namespace

int print_report(const std::vector<std::string> &files)
{
    // The figures of the files go into one map. When two files hold the same key, the file named
    // later wins.
    figures all;
    bool read_any = false;
    for (const std::string &name : files) {
        std::ifstream in(name);
        // A file that cannot be opened is passed over, so the optional runs may be missing as long
        // as one file opens.
        if (!in)
            continue;
        read_any = true;
        std::string line;
        while (std::getline(in, line)) {
            size_t eq = line.find('=');
            if (eq == std::string::npos || eq == 0)
                continue;
            char *end = nullptr;
            // strtod reports where it stopped. If that is where it began, there was no number and
            // the line is dropped; text after a number is ignored.
            double v = std::strtod(line.c_str() + eq + 1, &end);
            if (end != line.c_str() + eq + 1)
                all[line.substr(0, eq)] = v;
        }
    }
    if (!read_any) {
        std::fprintf(stderr, "rpc_bench report: no figures to read\n");
        return 1;
    }
    std::printf("libnorv call path benchmark: the library beside a raw client, in one run\n");
    print_block(block(all, ""), "Native build (Linux, x86-64)");
    block wine(all, "win.");
    // Each measuring run writes its meta figures first, so their presence under "win." shows that
    // the Windows build ran.
    if (wine.any("meta."))
        print_block(wine,
                    "Windows build (i686) under Wine: Wine's socket layer dominates these figures");
    return 0;
}

}  // namespace bench
