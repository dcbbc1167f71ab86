// The transport-class table and the iteration over one class: "netpath",
// "circuit_n" and "datagram_n" follow NETPATH order, the other classes read
// the database in file order; each class then keeps the entries its rule
// lets through. Raw transports are never offered.
#include "transport/netconfig_class.h"

#include <cstring>

#include "frame/alloc.h"
#include "frame/diag.h"
#include "frame/shims.h"
#include "transport/netconfig_netpath.h"

namespace norv {

// Turns a class name into a code, opens the one source that class reads, and filters that source's
// entries one at a time. nettype_iter_begin picks the source and records it in from_netpath;
// nettype_iter_next and nettype_iter_end go by that flag, so only the pointer it selects is ever
// used. The entries handed out belong to the source, which is why closing it in nettype_iter_end
// ends their life.
struct nettype_iterator {
    netpath_handle *netpath;     // source for the NETPATH-ordered classes
    netconfig_handle *database;  // source for the others
    bool from_netpath;
    int klass;
};

namespace {

struct class_row {
    const char *name;
    nettype_class code;
};

constexpr class_row class_table[] = {
    {"netpath", NETTYPE_NETPATH},
    {"visible", NETTYPE_VISIBLE},
    {"circuit_v", NETTYPE_CIRCUIT_V},
    {"datagram_v", NETTYPE_DATAGRAM_V},
    {"circuit_n", NETTYPE_CIRCUIT_N},
    {"datagram_n", NETTYPE_DATAGRAM_N},
    {"tcp", NETTYPE_TCP},
    {"udp", NETTYPE_UDP},
};

bool is_circuit(const netconfig &e)
{
    return e.semantics == tpi_cots || e.semantics == tpi_cots_ord;
}

bool is_inet(const netconfig &e)
{
    return std::strcmp(e.protocol_family, "inet") == 0 ||
           std::strcmp(e.protocol_family, "inet6") == 0;
}

bool passes(int klass, const netconfig &e)
{
    // This test comes before the switch so that a raw entry fails even for "netpath", whose case
    // accepts everything left. An entry with tpi_clts, "inet", "udp" and no "v" flag passes for
    // "datagram_n" and "udp" but not for "visible" or "datagram_v".
    if (e.semantics != tpi_clts && !is_circuit(e))
        return false;
    const bool visible = (e.flags & nc_visible) != 0;
    switch (klass) {
    case NETTYPE_NETPATH:
        return true;
    case NETTYPE_VISIBLE:
        return visible;
    case NETTYPE_CIRCUIT_V:
        return visible && is_circuit(e);
    case NETTYPE_DATAGRAM_V:
        return visible && e.semantics == tpi_clts;
    case NETTYPE_CIRCUIT_N:
        return is_circuit(e);
    case NETTYPE_DATAGRAM_N:
        return e.semantics == tpi_clts;
    case NETTYPE_TCP:
        return is_circuit(e) && is_inet(e) && std::strcmp(e.protocol_name, "tcp") == 0;
    case NETTYPE_UDP:
        return e.semantics == tpi_clts && is_inet(e) && std::strcmp(e.protocol_name, "udp") == 0;
    default:
        return false;
    }
}

}  // namespace

int nettype_to_class(const char *name)
{
    // A missing name selects the NETPATH order and is not an error, unlike an unrecognised one,
    // which gives NETTYPE_UNKNOWN and makes nettype_iter_begin return null.
    if (name == nullptr || *name == '\0')
        return NETTYPE_NETPATH;
    for (const class_row &row : class_table) {
        if (str_case_compare(name, row.name) == 0)
            return row.code;
    }
    return NETTYPE_UNKNOWN;
}

nettype_iterator *nettype_iter_begin(const char *name)
{
    const int klass = nettype_to_class(name);
    if (klass < NETTYPE_NETPATH || klass > NETTYPE_UDP)
        return nullptr;
    auto *it = static_cast<nettype_iterator *>(mem_calloc(1, sizeof(nettype_iterator)));
    if (it == nullptr)
        return nullptr;
    it->klass = klass;
    it->from_netpath =
        klass == NETTYPE_NETPATH || klass == NETTYPE_CIRCUIT_N || klass == NETTYPE_DATAGRAM_N;
    if (it->from_netpath) {
        it->netpath = netpath_open();
        if (it->netpath == nullptr) {
            mem_free(it);
            return nullptr;
        }
    } else {
        it->database = netconfig_open();
        if (it->database == nullptr) {
            // Only this branch reports the failure, because netpath_open already prints the
            // message itself.
            netconfig_report_open_failure();
            mem_free(it);
            return nullptr;
        }
    }
    return it;
}

netconfig *nettype_iter_next(nettype_iterator *it)
{
    if (it == nullptr)
        return nullptr;
    for (;;) {
        netconfig *entry =
            it->from_netpath ? netpath_next(it->netpath) : netconfig_next(it->database);
        // Null from the source is passed on at once, so an invalid database line also ends a walk,
        // just as the end of the file does. Entries the class rejects are skipped without the
        // caller noticing.
        if (entry == nullptr || passes(it->klass, *entry))
            return entry;
    }
}

void nettype_iter_end(nettype_iterator *it)
{
    if (it == nullptr)
        return;
    if (it->from_netpath)
        netpath_close(it->netpath);
    else
        netconfig_close(it->database);
    mem_free(it);
}

}  // namespace norv
