// The Unix authenticator: an AUTH_SYS credential encoded once at creation,
// the short-hand credential a server may hand back in an AUTH_SHORT
// verifier, and the return to the full credential with a fresh stamp when
// the server no longer accepts the short one.
#include <cstring>

#include "frame/alloc.h"
#include "frame/diag.h"
#include "frame/locks.h"
#include "frame/sys.h"
#include "rpc/auth.h"
#include "rpc/enum_word.h"
#include "rpc/messages.h"
#include "xdr/xdr.h"

namespace norv {
namespace {

struct unix_auth_state {
    opaque_auth full_cred;                // AUTH_SYS; body allocated to its exact encoded size
    opaque_auth short_cred;               // last short-hand credential from the server, or empty
    uint8_t marshal_buf[max_auth_bytes];  // the handle's cred and verf, encoded
    uint32_t marshal_len;
};

unix_auth_state *state_of(auth_handle *auth)
{
    return static_cast<unix_auth_state *>(auth->private_data);
}

uint32_t current_stamp()
{
    int64_t seconds = 0;
    int32_t milliseconds = 0;
    sys::wall_time(&seconds, &milliseconds);
    return static_cast<uint32_t>(seconds);
}

void NORV_CALL unix_next_verifier(auth_handle *) {}

norv_bool NORV_CALL unix_marshal(auth_handle *auth, xdr_stream *stream)
{
    unix_auth_state *state = state_of(auth);
    return stream->ops->put_bytes(stream, state->marshal_buf, state->marshal_len);
}

void clear_short_cred(unix_auth_state *state)
{
    mem_free(state->short_cred.body);
    state->short_cred = empty_credential;
}

// Never fails: a verifier that does not decode, or a short-hand credential
// too large to send, leaves the full credential in force.
norv_bool NORV_CALL unix_validate(auth_handle *auth, opaque_auth *verifier)
{
    if (enum_word(verifier->flavor) != AUTH_SHORT) {
        return 1;
    }
    unix_auth_state *state = state_of(auth);
    xdr_stream stream{};
    xdr_memory_create(&stream, verifier->body, verifier->length, XD_DECODE);
    clear_short_cred(state);
    if (xdr_opaque_auth(&stream, &state->short_cred)) {
        auth->cred = state->short_cred;
        // The marshal buffer has room for a credential body of 384 bytes
        // next to the empty verifier; a larger short-hand credential could
        // not be sent, and the buffer must not go on holding another one.
        if (!authunix_remarshal(auth)) {
            clear_short_cred(state);
            auth->cred = state->full_cred;
            authunix_remarshal(auth);
        }
    } else {
        stream.direction = XD_FREE;
        xdr_opaque_auth(&stream, &state->short_cred);
        state->short_cred = empty_credential;
        auth->cred = state->full_cred;
        authunix_remarshal(auth);
    }
    stream.ops->destroy(&stream);
    return 1;
}

norv_bool NORV_CALL unix_refresh(auth_handle *auth, rpc_msg *)
{
    unix_auth_state *state = state_of(auth);
    if (auth->cred.body == state->full_cred.body) {
        return 0;
    }
    xdr_stream stream{};
    xdr_memory_create(&stream, state->full_cred.body, state->full_cred.length, XD_DECODE);
    authsys_parms parms{};
    norv_bool decoded = xdr_authsys_parms(&stream, &parms);
    norv_bool encoded = 0;
    if (decoded) {
        // Only the stamp changes, so the body keeps its size.
        parms.stamp = current_stamp();
        stream.direction = XD_ENCODE;
        stream.ops->set_position(&stream, 0);
        encoded = xdr_authsys_parms(&stream, &parms);
        if (encoded) {
            auth->cred = state->full_cred;
            authunix_remarshal(auth);
        }
    }
    stream.direction = XD_FREE;
    xdr_authsys_parms(&stream, &parms);
    stream.ops->destroy(&stream);
    return decoded && encoded ? 1 : 0;
}

void NORV_CALL unix_destroy(auth_handle *auth)
{
    unix_auth_state *state = state_of(auth);
    mem_free(state->full_cred.body);
    mem_free(state->short_cred.body);
    mem_free(state);
    auth->private_data = nullptr;
    mem_free(auth->verf.body);
    mem_free(auth);
}

// Initialised before any code runs, so readers need no lock.
auth_ops unix_ops = {
    .next_verifier = unix_next_verifier,
    .marshal = unix_marshal,
    .validate = unix_validate,
    .refresh = unix_refresh,
    .destroy = unix_destroy,
};

auth_ops *unix_auth_ops() { return &unix_ops; }

}  // namespace

norv_bool authunix_remarshal(auth_handle *auth)
{
    unix_auth_state *state = state_of(auth);
    xdr_stream stream{};
    xdr_memory_create(&stream, state->marshal_buf, sizeof state->marshal_buf, XD_ENCODE);
    norv_bool result =
        xdr_opaque_auth(&stream, &auth->cred) && xdr_opaque_auth(&stream, &auth->verf);
    if (result) {
        state->marshal_len = stream.ops->get_position(&stream);
    } else {
        print_to_stdout("auth_none - Fatal marshalling problem");
    }
    stream.ops->destroy(&stream);
    return result ? 1 : 0;
}

auth_handle *authunix_create(const char *machinename, uint32_t uid, uint32_t gid,
                             uint32_t gid_count, const int32_t *gids)
{
    // A credential that cannot be encoded is refused before anything is
    // allocated.
    if (machinename == nullptr || std::strlen(machinename) > max_machine_name ||
        gid_count > max_groups || (gid_count != 0 && gids == nullptr)) {
        return nullptr;
    }
    auto *auth = static_cast<auth_handle *>(mem_calloc(1, sizeof(auth_handle)));
    if (auth == nullptr) {
        print_to_stdout("authunix_create: out of memory");
        return nullptr;
    }
    auto *state = static_cast<unix_auth_state *>(mem_calloc(1, sizeof(unix_auth_state)));
    if (state == nullptr) {
        print_to_stdout("authunix_create: out of memory");
        mem_free(auth);
        return nullptr;
    }
    auth->ops = unix_auth_ops();
    auth->private_data = state;
    state->short_cred = empty_credential;
    auth->verf = empty_credential;

    authsys_parms parms{};
    parms.stamp = current_stamp();
    parms.machinename = const_cast<char *>(machinename);
    parms.uid = uid;
    parms.gid = gid;
    parms.gid_count = gid_count;
    parms.gids = const_cast<int32_t *>(gids);
    alignas(4) uint8_t encoded[max_auth_bytes];
    xdr_stream stream{};
    xdr_memory_create(&stream, encoded, sizeof encoded, XD_ENCODE);
    norv_bool result = xdr_authsys_parms(&stream, &parms);
    uint32_t length = stream.ops->get_position(&stream);
    stream.ops->destroy(&stream);
    if (!result) {
        mem_free(state);
        mem_free(auth);
        return nullptr;
    }

    state->full_cred.flavor = AUTH_SYS;
    state->full_cred.length = length;
    state->full_cred.body = static_cast<uint8_t *>(mem_calloc(length, 1));
    if (state->full_cred.body == nullptr) {
        print_to_stdout("authunix_create: out of memory");
        mem_free(state);
        mem_free(auth);
        return nullptr;
    }
    std::memcpy(state->full_cred.body, encoded, length);
    auth->cred = state->full_cred;
    authunix_remarshal(auth);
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
