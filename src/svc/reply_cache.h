// The duplicate-request cache of the datagram endpoints: a retransmitted
// request (same XID, caller address, program, version and procedure)
// within the lifetime of its entry gets the reply that was sent for it, and
// one that is still being served is dropped, so a dispatch never runs twice
// for one request. The server's lock guards it.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

namespace norv::svc {

inline constexpr uint32_t default_cache_entries = 256;
inline constexpr uint32_t default_cache_lifetime_ms = 120000;

class reply_cache {
public:
    enum outcome {
        fresh,        // not seen: serve it, then call finish
        replay,       // seen and answered: send *reply
        in_progress,  // seen and still being served (or answered with nothing): drop it
    };

    void configure(uint32_t entries, uint32_t lifetime_ms);
    // The key of a request: XID, program, version, procedure, caller address bytes.
    static std::string key(uint32_t xid, uint32_t program, uint32_t version, uint32_t procedure,
                           const void *address, int address_length);
    outcome begin(const std::string &key, int64_t now, std::vector<uint8_t> *reply);
    // Stores the reply sent for the request (empty: none was sent).
    void finish(const std::string &key, int64_t now, const std::vector<uint8_t> &reply);
    // Forgets a request that was begun and will not be finished.
    void abandon(const std::string &key);
    bool enabled() const { return capacity_ != 0; }
    size_t size() const { return entries_.size(); }

private:
    struct entry {
        std::string key;
        bool done = false;
        int64_t stored = 0;
        std::vector<uint8_t> reply;
    };
    void expire(int64_t now);

    uint32_t capacity_ = default_cache_entries;
    uint32_t lifetime_ms_ = default_cache_lifetime_ms;
    std::list<entry> entries_;  // oldest first
    std::unordered_map<std::string, std::list<entry>::iterator> index_;
};

}  // namespace norv::svc
