// The records of a server: its endpoints, its stream connections, the
// program versions registered with it and its settings. One plain lock
// guards the lists and every item's busy flag; an item that a thread has
// claimed (busy) is touched by that thread alone until it releases it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "frame/sys.h"
#include "norv_svc.h"
#include "svc/record_reader.h"
#include "svc/reply_cache.h"

namespace norv::svc {

inline constexpr uint32_t default_max_record = 1u << 20;
inline constexpr uint32_t default_max_connections = 1024;
inline constexpr uint32_t default_idle_ms = 120000;
inline constexpr uint32_t default_record_ms = 10000;
inline constexpr uint32_t default_max_output = 4u << 20;
// The largest datagram payload IPv4 can carry; replies over it cannot be sent.
inline constexpr uint32_t max_datagram = 65507;

enum class endpoint_kind { listener, datagram };

struct endpoint {
    uint64_t id = 0;
    endpoint_kind kind = endpoint_kind::listener;
    sys::socket_t s = sys::invalid_socket;
    int family = 0;
    std::string netid;
    std::string host;  // the numeric address bound ("0.0.0.0" or "::" for every one)
    uint16_t port = 0;
    bool busy = false;
    int64_t paused_until = 0;  // accept ran out of descriptors: retry after this time
    int watchers = 0;          // datagram endpoint: threads that wait on it now
};

// Threads that wait on one datagram endpoint at a time: each datagram wakes
// every thread waiting on its socket, so the others leave it to these, and
// one that goes off to dispatch hands its watch on.
inline constexpr int datagram_watchers = 2;

struct connection {
    uint64_t id = 0;
    sys::socket_t s = sys::invalid_socket;
    sys::sockaddr_any peer{};
    int peer_length = 0;
    bool busy = false;
    bool broken = false;         // failed or violated a bound: close when released
    bool ended = false;          // the peer sent its last byte: close once replies are out
    int64_t record_started = 0;  // when the partial record in the reader began; 0: none
    int64_t last_activity = 0;   // last byte received or sent
    record_reader reader;
    std::vector<uint8_t> output;  // framed replies not yet sent
    size_t output_sent = 0;       // bytes of output already sent
    size_t pending_output() const { return output.size() - output_sent; }
};

struct program_entry {
    uint32_t program;
    uint32_t version;
    norv_svc_dispatch dispatch;
    void *context;
    uint32_t flags;
};

// A mapping this server set with the binding service, undone at destroy.
struct registration {
    uint32_t program;
    uint32_t version;
    std::string netid;
    std::string universal_address;
    uint32_t pmap_protocol;  // 0: none set through portmapper version 2
    uint16_t port;
    bool rpcbind;  // set through rpcbind version 4 or 3
};

struct settings {
    uint32_t max_record = default_max_record;
    uint32_t max_connections = default_max_connections;
    uint32_t idle_ms = default_idle_ms;
    uint32_t record_ms = default_record_ms;
    uint32_t max_output = default_max_output;
};

}  // namespace norv::svc

struct norv_svc {
    norv::sys::plain_lock *lock = nullptr;
    norv::svc::settings limits;
    std::vector<std::unique_ptr<norv::svc::endpoint>> endpoints;
    std::unordered_map<uint64_t, std::unique_ptr<norv::svc::connection>> connections;
    std::vector<norv::svc::program_entry> programs;
    std::vector<norv::svc::registration> registrations;
    norv::svc::reply_cache cache;
    uint64_t next_id = 1;
    norv::sys::socket_t wake_socket =
        norv::sys::invalid_socket;  // a datagram socket sending to itself
    std::atomic<bool> stopping{false};
    std::atomic<int> running{0};
    int missing_pollers = 0;  // threads waiting without some busy item in their set
};

namespace norv::svc {

// The lock of a server, held for a scope.
class held {
public:
    explicit held(norv_svc *svc) : svc_(svc) { sys::plain_lock_acquire(svc_->lock); }
    ~held() { sys::plain_lock_release(svc_->lock); }
    held(const held &) = delete;
    held &operator=(const held &) = delete;

private:
    norv_svc *svc_;
};

// Makes every thread waiting in the server's loop look again.
void wake(norv_svc *svc);

}  // namespace norv::svc
