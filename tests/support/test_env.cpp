// The host's side of the library's lifecycle for the test programs, in the
// documented order: socket layer and locks first, the releases at the end.
#include "support/test_env.h"

#include "frame/sys.h"
#include "norv.h"

namespace norv_test {

void host_start()
{
    norv::sys::socket_layer_start();
    mt_init_mutexes(0);
}

void host_stop()
{
    finalReleaseLibnorvResources();
    final_tls_release();
    mt_release_mutexes();
    norv::sys::socket_layer_stop();
}

}  // namespace norv_test
