// The host side of every fuzz target: the library is started once as a host
// program starts it, and a broken invariant ends the run loudly.
#include "fuzz_support.h"

#include "frame/sys.h"
#include "norv.h"

namespace norv_fuzz {

void host_start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    norv::sys::socket_layer_start();
    mt_init_mutexes(0);
}

void check_failed(const char *file, int line, const char *condition)
{
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

}  // namespace norv_fuzz
