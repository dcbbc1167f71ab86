/* Checks that the version macros of norv.h agree with the project's version
 * (passed in by the build as EXPECTED_MAJOR, _MINOR, _PATCH and _STRING) and
 * with the library the program loaded: on Windows with the DLL's version
 * resource, on Linux with the name the loader found it under, the soname
 * libnorv.so.<major>. */
#if !defined(_WIN32)
#define _GNU_SOURCE
#include <link.h>
#endif
#include <stdio.h>
#include <string.h>

#include "norv.h"

#if defined(_WIN32)
#include <windows.h>
#endif

static int failures = 0;

/* Prints only failures, and keeps going so that one run reports each disagreement it can reach. */
static void expect(int ok, const char *what)
{
    if (!ok) {
        printf("FAILED: %s\n", what);
        failures++;
    }
}

#if defined(_WIN32)
/* Looks the string up under the 040904b0 block, so the resource must store its strings there. The
   result points into info and lives as long as that buffer; a missing entry gives an empty text,
   which the comparison then rejects. */
static const char *version_text(void *info, const char *name)
{
    char path[128];
    void *text = NULL;
    UINT length = 0;
    snprintf(path, sizeof path, "\\StringFileInfo\\040904b0\\%s", name);
    if (!VerQueryValueA(info, path, &text, &length) || length == 0)
        return "";
    return (const char *)text;
}

static void check_loaded_library(void)
{
    static char info[8192];
    char path[MAX_PATH];
    HMODULE module = GetModuleHandleA("libnorv.dll");
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    DWORD size;
    /* Windows packs a four-part version into two 32-bit words, 16 bits a part. Version 1.2.3 gives
       0x00010002 here and 0x00030000 below, the fourth part being 0. */
    DWORD most = ((DWORD)NORV_VERSION_MAJOR << 16) | NORV_VERSION_MINOR;
    DWORD least = (DWORD)NORV_VERSION_PATCH << 16;

    /* GetModuleHandleA finds a module but does not load one, so this relies on the program having
       loaded the DLL already. */
    expect(module != NULL, "libnorv.dll is loaded");
    if (module == NULL || GetModuleFileNameA(module, path, sizeof path) == 0)
        return;
    /* Uses the path of the loaded module, so the resource read belongs to the DLL the loader
       chose, not to another copy on disk. */
    size = GetFileVersionInfoSizeA(path, NULL);
    expect(size > 0 && size <= sizeof info, "libnorv.dll has a version resource");
    if (size == 0 || size > sizeof info || !GetFileVersionInfoA(path, 0, size, info))
        return;
    expect(VerQueryValueA(info, "\\", (void **)&fixed, &length) && length >= sizeof *fixed,
           "the version resource has fixed file information");
    /* fixed stays NULL if the query failed, and the checks below dereference it. */
    if (fixed == NULL)
        return;
    expect(fixed->dwFileVersionMS == most && fixed->dwFileVersionLS == least,
           "the resource's file version is NORV_VERSION_MAJOR.MINOR.PATCH.0");
    expect(fixed->dwProductVersionMS == most && fixed->dwProductVersionLS == least,
           "the resource's product version is NORV_VERSION_MAJOR.MINOR.PATCH.0");
    expect(strcmp(version_text(info, "FileVersion"), NORV_VERSION_STRING) == 0,
           "the resource's FileVersion text is NORV_VERSION_STRING");
    expect(strcmp(version_text(info, "ProductVersion"), NORV_VERSION_STRING) == 0,
           "the resource's ProductVersion text is NORV_VERSION_STRING");
}
#else
/* Callback of dl_iterate_phdr: 0 continues to the next object, 1 ends the walk at the first match.
   The directory part is dropped before comparing. data must have room for 256 bytes, as found
   does. */
static int find_library(struct dl_phdr_info *info, size_t size, void *data)
{
    const char *slash = strrchr(info->dlpi_name, '/');
    const char *name = slash ? slash + 1 : info->dlpi_name;
    (void)size;
    if (strncmp(name, "libnorv.so", 10) != 0)
        return 0;
    snprintf((char *)data, 256, "%s", name);
    return 1;
}

static void check_loaded_library(void)
{
    /* Stays empty if no object matches, which also fails the comparison. With major version 1 the
       expected name is libnorv.so.1, so a library loaded under plain libnorv.so does not pass. */
    char found[256] = "";
    char soname[64];
    snprintf(soname, sizeof soname, "libnorv.so.%d", NORV_VERSION_MAJOR);
    dl_iterate_phdr(find_library, found);
    if (strcmp(found, soname) != 0)
        printf("loaded as '%s', expected '%s'\n", found, soname);
    expect(strcmp(found, soname) == 0, "the library is loaded by its soname libnorv.so.<major>");
}
#endif

int main(void)
{
    /* A call into the library, so that it is loaded whatever the linker's
     * habits about unused libraries. */
    expect(xdr_void(NULL, NULL) != 0, "xdr_void succeeds");

    expect(NORV_VERSION_MAJOR == EXPECTED_MAJOR,
           "NORV_VERSION_MAJOR is the project's major version");
    expect(NORV_VERSION_MINOR == EXPECTED_MINOR,
           "NORV_VERSION_MINOR is the project's minor version");
    expect(NORV_VERSION_PATCH == EXPECTED_PATCH,
           "NORV_VERSION_PATCH is the project's patch version");
    expect(strcmp(NORV_VERSION_STRING, EXPECTED_STRING) == 0,
           "NORV_VERSION_STRING is the project's version");
    check_loaded_library();
    if (failures == 0)
        printf("version %s: macros, project and library agree\n", NORV_VERSION_STRING);
    return failures == 0 ? 0 : 1;
}
