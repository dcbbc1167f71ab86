// The authenticators of the library: the process-wide null authenticator
// (AUTH_NONE) and the Unix authenticator (AUTH_SYS, adopting AUTH_SHORT
// credentials that a server hands back). Both are auth_handle records with
// a constant-initialised operation vector.
#pragma once

#include <cstdint>

#include "norv.h"

namespace norv {

// The shared null authenticator, built on first use under LOCK_NULL_AUTH;
// null when it cannot be allocated. Its destroy does nothing.
auth_handle *auth_none_create();
// Frees the shared null authenticator; the next auth_none_create builds a
// new one. Part of the final release: no client may still use it.
void auth_none_release();

// The AUTH_SYS credential body.
struct authsys_parms {
    uint32_t stamp;     // seconds since 1970, low 32 bits
    char *machinename;  // at most max_machine_name bytes
    uint32_t uid;
    uint32_t gid;
    uint32_t gid_count;  // at most max_groups
    int32_t *gids;
};
inline constexpr uint32_t max_machine_name = 255;
inline constexpr uint32_t max_groups = 16;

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
