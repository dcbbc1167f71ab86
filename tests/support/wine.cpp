// Wine detection for tests (see the header).
#include "support/wine.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace norv_test {

bool running_under_wine()
{
#if defined(_WIN32)
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

}  // namespace norv_test
