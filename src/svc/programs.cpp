// Registering program versions with a server, and with the host's binding
// service for those that ask.
#include <string>
#include <vector>

#include "svc/binder.h"
#include "svc/last_error.h"
#include "svc/server.h"

using namespace norv;
using namespace norv::svc;

// Adds a program version to the server's table and, if NORV_SVC_RPCBIND is set, announces it for
// the endpoints open at that moment. Endpoints opened later are announced by norv_svc_listen,
// which reads the same table. Old mappings are cleared before the new ones are set.
extern "C" NORV_SVC_API int32_t NORV_CALL norv_svc_register(norv_svc *svc, uint32_t program,
                                                            uint32_t version,
                                                            norv_svc_dispatch dispatch,
                                                            void *context, uint32_t flags)
{
    if (svc == nullptr)
        return fail("no server");
    if (dispatch == nullptr)
        return fail("no dispatch for program %u version %u", program, version);
    if ((flags & ~NORV_SVC_RPCBIND) != 0)
        return fail("unknown flags 0x%x", flags);
    std::vector<const endpoint *> endpoints;
    {
        // The duplicate check and the insertion share one lock, so two threads cannot both
        // register the same pair. The endpoints are copied so that the binding service is called
        // without the lock.
        held lock(svc);
        for (const program_entry &p : svc->programs)
            if (p.program == program && p.version == version)
                return fail("program %u version %u is already registered", program, version);
        try {
            svc->programs.push_back(program_entry{program, version, dispatch, context, flags});
        } catch (const std::bad_alloc &) {
            return fail("out of memory");
        }
        for (const auto &e : svc->endpoints)
            endpoints.push_back(e.get());
    }
    if ((flags & NORV_SVC_RPCBIND) == 0)
        return 0;
    // Endpoints are never removed before destroy, so the pointers stay good.
    binder_clear(program, version);
    std::string why;
    int32_t result = 0;
    // A failure does not end the loop; the result becomes -1 and the last reason is kept, while
    // the program stays in the table.
    for (const endpoint *e : endpoints)
        if (!binder_set(svc, *e, program, version, &why))
            result = fail("%s", why.c_str());
    return result;
}
