// The slot, busy-flag and wake-up tables of the stream and datagram client
// kinds, and the seeds of the clients' first transaction identifiers.
#include "client/client_tables.h"

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "frame/alloc.h"
#include "frame/shims.h"
#include "transport/address.h"

namespace norv {
namespace {

client_slot_tables stream_tables;
client_slot_tables datagram_tables;

// Advanced once per stream client, so that two clients made in the same
// microsecond still start from different identifiers.
std::atomic<uint32_t> stream_counter{0};

size_t table_size() { return static_cast<size_t>(fd_table_size()); }

uint32_t time_and_process()
{
    norv_timeval now{};
    time_of_day(&now);
    return static_cast<uint32_t>(sys::process_id()) ^ static_cast<uint32_t>(now.tv_sec) ^
           static_cast<uint32_t>(now.tv_usec);
}

}  // namespace

client_slot_tables &stream_client_tables() { return stream_tables; }
client_slot_tables &datagram_client_tables() { return datagram_tables; }

bool client_tables_prepare(client_slot_tables &tables)
{
    if (tables.busy != nullptr)
        return true;
    size_t n = table_size();
    auto *busy = static_cast<int32_t *>(mem_calloc(n, sizeof(int32_t)));
    auto **wakeups = static_cast<sys::event **>(mem_calloc(n, sizeof(sys::event *)));
    if (busy == nullptr || wakeups == nullptr) {
        mem_free(busy);
        mem_free(wakeups);
        return false;
    }
    for (size_t i = 0; i < n; ++i)
        wakeups[i] = sys::event_create();
    tables.wakeups = wakeups;
    tables.busy = busy;
    return true;
}

int client_slot_take(client_slot_tables &tables, int *reason)
{
    lock_guard hold(LOCK_CLIENT_SLOTS);
    size_t n = table_size();
    if (tables.in_use == nullptr) {
        tables.in_use = static_cast<int32_t *>(mem_calloc(n, sizeof(int32_t)));
        if (tables.in_use == nullptr) {
            *reason = out_of_memory_code();
            return -1;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        if (tables.in_use[i] == 0) {
            tables.in_use[i] = 1;
            return static_cast<int>(i);
        }
    }
    *reason = sys::wsa_emfile;
    return -1;
}

void client_slot_free(client_slot_tables &tables, int slot)
{
    if (tables.in_use != nullptr && slot >= 0 && static_cast<size_t>(slot) < table_size())
        tables.in_use[slot] = 0;
}

void free_handle_texts(client_handle *client)
{
    if (client->netid != nullptr && client->netid[0] != '\0')
        mem_free(client->netid);
    if (client->device != nullptr && client->device[0] != '\0')
        mem_free(client->device);
}

// The events are closed with their table: a rebuilt table makes new ones,
// and keeping the old ones open would leak 1024 handles per release.
void client_tables_release(client_slot_tables &tables)
{
    if (tables.wakeups != nullptr) {
        size_t n = table_size();
        for (size_t i = 0; i < n; ++i) {
            if (tables.wakeups[i] != nullptr)
                sys::event_close(tables.wakeups[i]);
        }
    }
    mem_free(tables.busy);
    mem_free(tables.wakeups);
    mem_free(tables.in_use);
    tables.busy = nullptr;
    tables.wakeups = nullptr;
    tables.in_use = nullptr;
}

uint32_t stream_identifier_seed(const void *origin)
{
    uint32_t expected = 0;
    auto start = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(origin));
    stream_counter.compare_exchange_strong(expected, start != 0 ? start : 1u);
    uint32_t counter = stream_counter.fetch_add(1) + 1;
    return time_and_process() ^ counter;
}

uint32_t datagram_identifier_seed() { return time_and_process(); }

}  // namespace norv
