// Whether a Windows test program runs under Wine, for the few cases where
// Wine does not behave as Windows does and a test must skip with a reason.
#pragma once

namespace norv_test {

// True under Wine (its ntdll exports wine_get_version); false natively and
// on Windows.
bool running_under_wine();

}  // namespace norv_test
