/* authunix_create_default: the AUTH_SYS identity of the local process. The
 * host name on both platforms; on POSIX the process's real uid, gid and (up
 * to 16) further groups; on Windows, which has no such numbers, the uid and
 * gid in the environment variables NORV_UID and NORV_GID (decimal), 0 when
 * unset or not a number, and no further groups. */
#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)
/* gethostname and getgroups, also when the host compiles as strict C99. */
#define _POSIX_C_SOURCE 200112L
#endif
#include <stdlib.h>
#include <string.h>

#include "kit_internal.h"

#if defined(_WIN32)
/* norv.h brings in winsock2.h, which declares gethostname. */
#else
#include <sys/types.h>
#include <unistd.h>
#endif

#define KIT_HOST_NAME_SIZE 256

#if defined(_WIN32)
static uint32_t id_from_environment(const char *name)
{
    const char *text = getenv(name);
    char *end = NULL;
    unsigned long value;
    if (text == NULL || text[0] < '0' || text[0] > '9')
        return 0;
    value = strtoul(text, &end, 10);
    if (*end != '\0' || value > 0xFFFFFFFFul)
        return 0;
    return (uint32_t)value;
}
#endif

auth_handle *NORV_CALL authunix_create_default(void)
{
    char name[KIT_HOST_NAME_SIZE + 1];
    uint32_t groups[16];
    uint32_t group_count = 0;
    uint32_t uid, gid;

    memset(name, 0, sizeof name);
    if (gethostname(name, KIT_HOST_NAME_SIZE) != 0) {
        kit_record_create_failure();
        return NULL;
    }
#if defined(_WIN32)
    uid = id_from_environment("NORV_UID");
    gid = id_from_environment("NORV_GID");
#else
    {
        gid_t list[16];
        int n = getgroups(16, list), i;
        uid = (uint32_t)getuid();
        gid = (uint32_t)getgid();
        /* More than 16 groups: the credential carries none rather than an
         * arbitrary 16 of them. */
        for (i = 0; i < n; ++i)
            groups[group_count++] = (uint32_t)list[i];
    }
#endif
    return authunix_create(name, uid, gid, group_count, groups);
}
