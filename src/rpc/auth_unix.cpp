// The library's face of the AUTH_SYS core (auth_sys_core.c): the Unix
// authenticator in three blocks (the handle, the core's record, and the
// credential body of exactly its encoded size), stamped by the platform's
// wall clock, with the library's messages. The broadcast is its user.
#include <cstring>

#include "frame/alloc.h"
#include "frame/diag.h"
#include "frame/sys.h"
#include "rpc/auth.h"
#include "common/auth_sys_core.h"
#include "rpc/messages.h"

namespace norv {
namespace {

uint32_t current_stamp()
{
    int64_t seconds = 0;
    int32_t milliseconds = 0;
    sys::wall_time(&seconds, &milliseconds);
    return static_cast<uint32_t>(seconds);
}

void report(const char *text) { print_to_stdout("%s", text); }

void dispose(auth_handle *auth)
{
    auto *record = static_cast<auth_sys_record *>(auth->private_data);
    mem_free(record->full_cred.body);
    mem_free(record);
    auth->private_data = nullptr;
    mem_free(auth->verf.body);
    mem_free(auth);
}

}  // namespace
}  // namespace norv

extern "C" const auth_sys_face norv_lib_auth_face = {norv::current_stamp, norv::report,
                                                     norv::dispose};

namespace norv {

norv_bool NORV_CALL xdr_authsys_parms(xdr_stream *stream, void *object)
{
    return norv_lib_authsys_parms(stream, object);
}

norv_bool authunix_remarshal(auth_handle *auth) { return norv_lib_auth_sys_remarshal(auth); }

auth_handle *authunix_create(const char *machinename, uint32_t uid, uint32_t gid,
                             uint32_t gid_count, const int32_t *gids)
{
    // A credential that cannot be encoded is refused before anything is
    // allocated.
    if (!norv_lib_auth_sys_acceptable(machinename, gid_count, gids))
        return nullptr;
    auto *auth = static_cast<auth_handle *>(mem_calloc(1, sizeof(auth_handle)));
    if (auth == nullptr) {
        print_to_stdout("authunix_create: out of memory");
        return nullptr;
    }
    auto *record = static_cast<auth_sys_record *>(mem_calloc(1, sizeof(auth_sys_record)));
    if (record == nullptr) {
        print_to_stdout("authunix_create: out of memory");
        mem_free(auth);
        return nullptr;
    }
    alignas(4) uint8_t encoded[max_auth_bytes];
    uint32_t length = norv_lib_auth_sys_encode(encoded, machinename, uid, gid, gid_count, gids);
    auto *body = length == 0 ? nullptr : static_cast<uint8_t *>(mem_calloc(length, 1));
    if (body == nullptr) {
        if (length != 0)
            print_to_stdout("authunix_create: out of memory");
        mem_free(record);
        mem_free(auth);
        return nullptr;
    }
    std::memcpy(body, encoded, length);
    norv_lib_auth_sys_start(auth, record, body, length);
    return auth;
}

auth_handle *authunix_create_local()
{
    char name[65] = {};
    if (sys::host_name(name, sizeof name) != 0) {
        return nullptr;
    }
    name[sizeof name - 1] = '\0';
    static const int32_t groups[1] = {0};
    return authunix_create(name, 0, 0, 1, groups);
}

}  // namespace norv
