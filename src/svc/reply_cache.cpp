// The duplicate-request cache: entries in arrival order, the oldest
// answered one evicted when the cache is full. Entries still being served
// are never evicted, so a request cannot run twice while its first run is
// under way; when every entry is in progress the new request goes uncached.
#include "svc/reply_cache.h"

#include <cstring>

namespace norv::svc {

void reply_cache::configure(uint32_t entries, uint32_t lifetime_ms)
{
    capacity_ = entries;
    lifetime_ms_ = lifetime_ms;
    entries_.clear();
    index_.clear();
}

std::string reply_cache::key(uint32_t xid, uint32_t program, uint32_t version, uint32_t procedure,
                             const void *address, int address_length)
{
    std::string k(16 + static_cast<size_t>(address_length), '\0');
    uint32_t words[4] = {xid, program, version, procedure};
    std::memcpy(k.data(), words, sizeof words);
    std::memcpy(k.data() + 16, address, static_cast<size_t>(address_length));
    return k;
}

void reply_cache::expire(int64_t now)
{
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->done && now - it->stored >= lifetime_ms_) {
            index_.erase(it->key);
            it = entries_.erase(it);
        } else {
            ++it;
        }
        // Entries are in arrival order: past the first young one all are young,
        // apart from in-progress entries, which never expire here.
        if (it != entries_.end() && it->done && now - it->stored < lifetime_ms_)
            break;
    }
}

reply_cache::outcome reply_cache::begin(const std::string &key, int64_t now,
                                        std::vector<uint8_t> *reply)
{
    if (capacity_ == 0)
        return fresh;
    expire(now);
    auto found = index_.find(key);
    if (found != index_.end()) {
        entry &e = *found->second;
        if (!e.done || e.reply.empty())
            return in_progress;
        *reply = e.reply;
        return replay;
    }
    if (entries_.size() >= capacity_) {
        auto victim = entries_.begin();
        while (victim != entries_.end() && !victim->done)
            ++victim;
        if (victim == entries_.end())
            return fresh;
        index_.erase(victim->key);
        entries_.erase(victim);
    }
    entries_.push_back(entry{key, false, now, {}});
    index_[key] = std::prev(entries_.end());
    return fresh;
}

void reply_cache::finish(const std::string &key, int64_t now, const std::vector<uint8_t> &reply)
{
    auto found = index_.find(key);
    if (found == index_.end())
        return;
    entry e = std::move(*found->second);
    entries_.erase(found->second);
    e.done = true;
    e.stored = now;
    e.reply = reply;
    entries_.push_back(std::move(e));
    index_[key] = std::prev(entries_.end());
}

void reply_cache::abandon(const std::string &key)
{
    auto found = index_.find(key);
    if (found == index_.end())
        return;
    entries_.erase(found->second);
    index_.erase(found);
}

}  // namespace norv::svc
