// The process-wide tables of the two client kinds: per kind a slot table, a
// busy-flag table and a wake-up event per slot (fd_table_size entries), and
// the seeds of the clients' first transaction identifiers.
//
// Every table is read and written under LOCK_CLIENT_SLOTS, which is never
// held while another lock of the library is taken.
#pragma once

#include <cstdint>

#include "frame/locks.h"

namespace norv {

client_slot_tables &stream_client_tables();
client_slot_tables &datagram_client_tables();

// With LOCK_CLIENT_SLOTS held: builds the busy-flag table, the wake-up table
// and its events if they do not exist yet. false when memory runs out; then
// nothing of the attempt is kept.
bool client_tables_prepare(client_slot_tables &tables);

// Takes LOCK_CLIENT_SLOTS itself. The lowest free slot, marked used, or -1
// when every slot is taken or the slot table cannot be allocated; the two
// failures leave different socket-style codes in *reason (wsa_emfile for a
// full table, ENOMEM for no memory).
int client_slot_take(client_slot_tables &tables, int *reason);
// With LOCK_CLIENT_SLOTS held: gives the slot back.
void client_slot_free(client_slot_tables &tables, int slot);

// Frees the handle's netid and device copies; the empty texts of clients
// made without a netconfig entry belong to the library and stay.
void free_handle_texts(client_handle *client);
// Frees the three tables and closes the events; no client of the kind may
// exist. Tolerates tables that were never built.
void client_tables_release(client_slot_tables &tables);

// The first identifier of a new stream client: process id, time of day and
// a process-wide counter, which the first call seeds from origin (any
// address that differs between processes) and every call advances.
uint32_t stream_identifier_seed(const void *origin);
// The first identifier of a new datagram client: process id and time of day.
uint32_t datagram_identifier_seed();

}  // namespace norv
