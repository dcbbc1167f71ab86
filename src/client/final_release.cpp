// The release of the library's process-wide state at shutdown: the client
// kinds' slot tables, the shared null authenticator and the rpcbind address
// cache. It reaches into every layer above the platform layer, so it lives
// here at the top. Each part is rebuilt on demand if the library is used again.
#include "client/datagram_client.h"
#include "client/stream_client.h"
#include "norv.h"
#include "rpc/auth.h"
#include "transport/rpcb_cache.h"

extern "C" {

// The host calls this with every client destroyed and no call in progress:
// the first three steps free what live clients use, and only the cache is
// guarded by a lock.
NORV_API int32_t NORV_CALL finalReleaseLibnorvResources(void)
{
    norv::datagram_release_tables();
    norv::stream_release_tables();
    norv::auth_none_release();
    norv::rpcb_cache_release();
    return 0;
}

}  // extern "C"
