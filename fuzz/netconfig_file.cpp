// Fuzz target: a whole netconfig file and a NETPATH value through the class
// iteration of every transport class, two iterations at a time over the
// shared cache, and the search by netid. Every entry a class yields must
// obey that class's rule, and two readers of one class see the same entries.
//
// Input: a flags byte (bit 0: NETPATH set), the NETPATH value up to the
// first newline, then the file's content.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "transport/netconfig.h"
#include "transport/netconfig_class.h"

#if defined(_WIN32)
#error "the netconfig file target runs natively only"
#endif
#include <unistd.h>

namespace {

std::string file_path;

void remove_file() { std::remove(file_path.c_str()); }

void write_file(const std::vector<uint8_t> &content)
{
    std::FILE *f = std::fopen(file_path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    if (!content.empty())
        FUZZ_CHECK(std::fwrite(content.data(), 1, content.size(), f) == content.size());
    std::fclose(f);
}

bool text_is(const char *text, const char *expected) { return std::strcmp(text, expected) == 0; }

// The rule of each class, written out apart from the library's table.
bool passes(int klass, const norv::netconfig &e)
{
    bool circuit = e.semantics == norv::tpi_cots || e.semantics == norv::tpi_cots_ord;
    bool datagram = e.semantics == norv::tpi_clts;
    bool visible = (e.flags & norv::nc_visible) != 0;
    bool inet = text_is(e.protocol_family, "inet") || text_is(e.protocol_family, "inet6");
    switch (klass) {
    case norv::NETTYPE_NETPATH:
        return circuit || datagram;
    case norv::NETTYPE_VISIBLE:
        return visible && (circuit || datagram);
    case norv::NETTYPE_CIRCUIT_V:
        return visible && circuit;
    case norv::NETTYPE_DATAGRAM_V:
        return visible && datagram;
    case norv::NETTYPE_CIRCUIT_N:
        return circuit;
    case norv::NETTYPE_DATAGRAM_N:
        return datagram;
    case norv::NETTYPE_TCP:
        return circuit && inet && text_is(e.protocol_name, "tcp");
    case norv::NETTYPE_UDP:
        return datagram && inet && text_is(e.protocol_name, "udp");
    default:
        return false;
    }
}

std::vector<std::string> netids_of_class(const char *name, int klass)
{
    std::vector<std::string> netids;
    norv::nettype_iterator *it = norv::nettype_iter_begin(name);
    if (it == nullptr)
        return netids;
    // NETPATH may repeat a name; the file's length bounds the rest.
    for (int i = 0; i < 4096; ++i) {
        norv::netconfig *e = norv::nettype_iter_next(it);
        if (e == nullptr)
            break;
        FUZZ_CHECK(passes(klass, *e));
        netids.push_back(e->netid);
    }
    norv::nettype_iter_end(it);
    return netids;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    norv_fuzz::host_start();
    const char *dir = std::getenv("TMPDIR");
    file_path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                "/norv-fuzz-netconfig." + std::to_string(getpid());
    setenv("NORV_NETCONFIG", file_path.c_str(), 1);
    std::atexit(remove_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    norv_fuzz::input_reader in(data, size);
    const uint8_t flags = in.byte();
    std::string netpath = in.until('\n');
    // Looking up the netid "unix" pauses for ten seconds by design; no
    // NETPATH name may spell it, escapes included.
    std::string safe;
    for (char c : netpath)
        if (c != 'x' && c != '\0')
            safe.push_back(c);
    if (flags & 1)
        setenv("NETPATH", safe.c_str(), 1);
    else
        unsetenv("NETPATH");
    write_file(in.rest());

    static const char *const classes[] = {"netpath",   "visible",    "circuit_v", "datagram_v",
                                          "circuit_n", "datagram_n", "tcp",       "udp"};
    std::vector<std::string> first_netids;
    for (int k = 0; k < 8; ++k) {
        std::vector<std::string> alone = netids_of_class(classes[k], k + 1);
        // A second reader while the first is open walks the shared cache and
        // must see the same entries in the same order.
        norv::nettype_iterator *held = norv::nettype_iter_begin(classes[k]);
        std::vector<std::string> shared = netids_of_class(classes[k], k + 1);
        norv::nettype_iter_end(held);
        FUZZ_CHECK(alone == shared);
        if (first_netids.empty())
            first_netids = alone;
    }
    FUZZ_CHECK(norv::nettype_iter_begin("no such class") == nullptr);

    // The search by netid gives an entry with that netid, or nothing.
    std::vector<std::string> wanted = {"udp", "tcp6", ""};
    if (!first_netids.empty())
        wanted.push_back(first_netids.front());
    for (const std::string &netid : wanted) {
        if (netid == "unix")
            continue;
        norv::netconfig *e = norv::netconfig_find(netid.c_str());
        if (e != nullptr) {
            FUZZ_CHECK(netid == e->netid);
            norv::netconfig_entry_free(e);
        }
    }
    return 0;
}
