// The authenticators of the library: the process-wide null authenticator
// (AUTH_NONE) and the Unix authenticator (AUTH_SYS, adopting AUTH_SHORT
// credentials that a server hands back), which the library shares with the
// host kit through the AUTH_SYS core. Their operation vectors are
// initialised before any code runs, so readers need no lock.
#pragma once

#include <cstdint>

#include "norv.h"
#include "common/auth_sys_core.h"

namespace norv {

// The shared null authenticator, built on first use under LOCK_NULL_AUTH;
// null when it cannot be allocated. Its destroy does nothing.
auth_handle *auth_none_create();
// The operations of the shared null authenticator, which no other handle
// carries.
extern auth_ops none_auth_ops;

// Whether auth is the shared null authenticator, whose credential and
// verifier are always the same 16 bytes: two empty AUTH_NONE opaque_auths.
// A client may then write them itself instead of calling marshal.
inline bool auth_is_shared_none(const auth_handle *auth) { return auth->ops == &none_auth_ops; }
// Frees the shared null authenticator; the next auth_none_create builds a
// new one. Part of the final release: no client may still use it.
void auth_none_release();

// The AUTH_SYS credential body.
using authsys_parms = ::auth_sys_parms;
inline constexpr uint32_t max_machine_name = AUTH_SYS_MAX_MACHINE_NAME;
inline constexpr uint32_t max_groups = AUTH_SYS_MAX_GROUPS;

// object: authsys_parms.
norv_bool NORV_CALL xdr_authsys_parms(xdr_stream *stream, void *object);

// A new Unix authenticator with the full credential in force, or null when
// memory runs out or the credential cannot be encoded (a machine name over
// max_machine_name bytes, more than max_groups groups, a null name).
auth_handle *authunix_create(const char *machinename, uint32_t uid, uint32_t gid,
                             uint32_t gid_count, const int32_t *gids);
// The local host name, uid 0, gid 0 and the single further group 0.
auth_handle *authunix_create_local();
// Re-encodes the handle's current cred and verf into its marshal buffer;
// on failure prints a message, keeps the previous bytes and returns 0.
norv_bool authunix_remarshal(auth_handle *auth);

}  // namespace norv
