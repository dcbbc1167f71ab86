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
    final_tls_release();
    mt_release_mutexes();
    norv::sys::socket_layer_stop();
}

}  // namespace norv_test
