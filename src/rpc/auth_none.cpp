// The null authenticator: one process-wide instance whose empty credential
// and verifier are encoded once, shared by every client that carries no
// credentials and released only by the library's final release.
#include <atomic>

#include "frame/alloc.h"
#include "frame/locks.h"
#include "rpc/auth.h"
#include "rpc/messages.h"
#include "xdr/xdr.h"

namespace norv {
namespace {

struct null_auth_instance {
    auth_handle handle;  // first, so the handle's address is the instance's
    uint8_t marshal_buf[20];
    uint32_t marshal_len;  // 0 until the instance has been built
};

// Written only under LOCK_NULL_AUTH; marshal reads it without the lock.
std::atomic<null_auth_instance *> shared_instance{nullptr};

void NORV_CALL none_next_verifier(auth_handle *) {}

norv_bool NORV_CALL none_marshal(auth_handle *, xdr_stream *stream)
{
    null_auth_instance *instance = shared_instance.load(std::memory_order_acquire);
    if (instance == nullptr) {
        return 0;
    }
    return stream->ops->put_bytes(stream, instance->marshal_buf, instance->marshal_len);
}

norv_bool NORV_CALL none_validate(auth_handle *, opaque_auth *) { return 1; }

norv_bool NORV_CALL none_refresh(auth_handle *, rpc_msg *) { return 0; }

// The instance outlives every client that uses it.
void NORV_CALL none_destroy(auth_handle *) {}

}  // namespace

// Initialised before any code runs, so readers need no lock.
auth_ops none_auth_ops = {
    .next_verifier = none_next_verifier,
    .marshal = none_marshal,
    .validate = none_validate,
    .refresh = none_refresh,
    .destroy = none_destroy,
};

auth_handle *auth_none_create()
{
    // LOCK_NULL_AUTH makes concurrent first calls build one instance; the
    // vector's lock is taken inside it, as the lock order allows.
    lock_guard guard(LOCK_NULL_AUTH);
    null_auth_instance *instance = shared_instance.load(std::memory_order_relaxed);
    if (instance == nullptr) {
        instance = static_cast<null_auth_instance *>(mem_calloc(1, sizeof(null_auth_instance)));
        if (instance == nullptr) {
            return nullptr;
        }
    }
    if (instance->marshal_len == 0) {
        auth_handle &handle = instance->handle;
        handle.cred = empty_credential;
        handle.verf = empty_credential;
        handle.ops = &none_auth_ops;
        xdr_stream stream{};
        xdr_memory_create(&stream, instance->marshal_buf, sizeof instance->marshal_buf, XD_ENCODE);
        xdr_opaque_auth(&stream, &handle.cred);
        xdr_opaque_auth(&stream, &handle.verf);
        instance->marshal_len = stream.ops->get_position(&stream);
        stream.ops->destroy(&stream);
        // Published only once complete, for marshal's unlocked read.
        shared_instance.store(instance, std::memory_order_release);
    }
    return &instance->handle;
}

void auth_none_release()
{
    lock_guard guard(LOCK_NULL_AUTH);
    mem_free(shared_instance.exchange(nullptr, std::memory_order_acq_rel));
}

}  // namespace norv
