/* The kit's face of the AUTH_SYS core (auth_sys_core.c): the authenticator
 * in one block of the host's allocator (handle, the core's record and the
 * credential body), stamped by the C runtime's clock; a creation that fails
 * sets the calling thread's creation record. */
#include <string.h>
#include <time.h>

#include "kit_internal.h"
#include "common/auth_sys_core.h"

typedef struct unix_auth {
    auth_handle handle;     /* first: the handle's address is the block's */
    auth_sys_record record; /* behind the handle's private_data */
    uint8_t full_body[AUTH_SYS_MAX_BYTES];
} unix_auth;

static uint32_t current_stamp(void) { return (uint32_t)time(NULL); }

static void dispose(auth_handle *auth) { kit_free(auth); }

const auth_sys_face norv_kit_auth_face = {current_stamp, NULL, dispose};

auth_handle *NORV_CALL authunix_create(const char *machine, uint32_t uid, uint32_t gid,
                                       uint32_t group_count, const uint32_t *groups)
{
    unix_auth *self;
    uint32_t length;
    /* A credential that cannot be encoded is refused before anything is
     * allocated. */
    if (!norv_kit_auth_sys_acceptable(machine, group_count, groups)) {
        kit_record_create_failure();
        return NULL;
    }
    self = (unix_auth *)kit_calloc(1, sizeof *self);
    if (self == NULL) {
        kit_record_create_failure();
        return NULL;
    }
    /* The groups travel as 32-bit units; signed and unsigned read alike. */
    length = norv_kit_auth_sys_encode(self->full_body, machine, uid, gid, group_count,
                                      (const int32_t *)groups);
    if (length == 0 ||
        !norv_kit_auth_sys_start(&self->handle, &self->record, self->full_body, length)) {
        kit_free(self);
        kit_record_create_failure();
        return NULL;
    }
    return &self->handle;
}
