// What an integration test needs to know about the test peers that the
// network harness (tests/peers/netns-run) started for it: the program number
// and ports from the exported variables, the test program's procedures, and
// the binding service's control channel (switches and call log).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace norv_test {

struct peers_environment {
    bool present = false;        // running inside the harness
    bool pair = false;           // the two-namespace form (broadcast)
    uint32_t program = 0;        // NORV_TEST_PROG
    uint32_t version_low = 0;    // NORV_TEST_VERS_LOW (1)
    uint32_t version_high = 0;   // NORV_TEST_VERS_HIGH (2)
    std::string host;            // NORV_TEST_HOST: IPv4 address of the peers' host
    std::string host6;           // NORV_TEST_HOST6: its IPv6 address
    uint16_t tcp_port = 0;       // NORV_TEST_PORT_TCP: the program over TCP
    uint16_t udp_port = 0;       // NORV_TEST_PORT_UDP: the program over UDP
    std::string control;         // NORV_TEST_CONTROL: "host:port" of the control channel
    std::string misbehave_host;  // NORV_TEST_MISBEHAVE_HOST
    std::string pmap_host;       // NORV_TEST_MISBEHAVE_PMAP_HOST (single form only)
    std::string hostile_binder;  // NORV_TEST_HOSTILE_BINDER_HOST (single form only)
    std::string client_host;     // NORV_TEST_CLIENT_HOST (pair form: the test's own address)
    std::string broadcast;       // NORV_TEST_BCAST_ADDR (pair form)

    // Port of the misbehaving peer NORV_TEST_MISBEHAVE_<name>, such as
    // "UDP_FOREIGN_XID"; 0 when there is none.
    uint16_t misbehave(const char *name) const;
};

// Read once from the environment.
const peers_environment &peers();

// Skips the calling test when it does not run inside the harness.
#define NORV_REQUIRE_PEERS()                                                                       \
    do {                                                                                           \
        if (!::norv_test::peers().present)                                                         \
            GTEST_SKIP() << "not inside the network harness (NORV_TEST_PROG unset)";               \
    } while (0)

// Procedure numbers of the test program (versions 1 and 2 alike).
namespace test_proc {
inline constexpr uint32_t null = 0;     // void -> void
inline constexpr uint32_t echo = 1;     // string -> the same string
inline constexpr uint32_t add = 2;      // int a, int b -> a + b (32-bit wrap)
inline constexpr uint32_t delay = 3;    // unsigned ms -> ms, answered after ms milliseconds
inline constexpr uint32_t noreply = 4;  // anything -> never answered
inline constexpr uint32_t blob = 5;     // unsigned n -> opaque<> of n bytes, byte i = i % 251
inline constexpr uint32_t sink = 6;     // opaque<> -> unsigned length
inline constexpr uint32_t digest = 7;   // opaque<> -> unsigned FNV-1a of the bytes
inline constexpr uint32_t whoami = 8;   // void -> the call's credential (see README)
inline constexpr uint32_t short_ =
    9;  // unsigned n -> void, AUTH_SHORT verifier; short cred accepted n times
inline constexpr uint32_t fail = 10;   // unsigned kind, a, b -> refused as kind says
inline constexpr uint32_t where = 11;  // void -> version, netid, peer address, peer port
inline constexpr uint32_t tally = 12;  // unsigned proc -> calls of proc from this peer so far
}  // namespace test_proc

// Kinds of the FAIL procedure.
namespace fail_kind {
inline constexpr uint32_t system_err = 1;
inline constexpr uint32_t garbage_args = 2;
inline constexpr uint32_t auth_error = 3;  // a = the auth_stat reason
inline constexpr uint32_t proc_unavail = 4;
inline constexpr uint32_t prog_unavail = 5;
inline constexpr uint32_t prog_mismatch = 6;  // a = low, b = high
inline constexpr uint32_t rpc_mismatch = 7;   // low 2, high 2
}  // namespace fail_kind

// Byte i of a BLOB answer.
inline uint8_t blob_byte(size_t i) { return static_cast<uint8_t>(i % 251); }
// The DIGEST of some bytes: 32-bit FNV-1a.
uint32_t fnv1a(const void *data, size_t size);

// Sends one command to the binding service's control channel and returns
// its answer ("ok ..." or "error ..."), or "" when the channel is silent.
std::string binder_control(const std::string &command);
// Replaces the binding service's switches, e.g. "--no-v2 --delay-ms=3000";
// "" restores the defaults. True when the service accepted them.
bool binder_configure(const std::string &switches);
// The binding service's log of received calls, oldest first, one line per
// call: "<netid> v<version> p<procedure>[ key=value ...]".
std::vector<std::string> binder_calls();
void binder_clear_calls();

// Switches in force for a scope; the defaults come back at its end.
class binder_switches {
public:
    explicit binder_switches(const std::string &switches);
    ~binder_switches();
    binder_switches(const binder_switches &) = delete;
    binder_switches &operator=(const binder_switches &) = delete;
    bool accepted() const { return accepted_; }

private:
    bool accepted_;
};

}  // namespace norv_test
