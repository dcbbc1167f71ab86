# Checks the install tree of a finished build (cmake -P, run by the test
# packaging.install_tree): installs it into a scratch prefix, checks its
# layout, builds the example (with the host kit) against it through
# find_package(norv) and, on Linux, through pkg-config, and runs what it
# built. On Windows it also links the example and the kit's installed
# sources with the MSVC import library and checks the DLL's version.
#
# Variables: BUILD_DIR SOURCE_DIR WORK_DIR WINDOWS VERSION LIBDIR BINDIR
# INCLUDEDIR MANDIR DOCDIR DATADIR GENERATOR C_COMPILER HAVE_VXI11CTL; on Windows
# TOOLCHAIN_FILE and WINE_RUN.

include(${CMAKE_CURRENT_LIST_DIR}/check-helpers.cmake)
set(check_name check-install)

string(REGEX MATCH "^[0-9]+" VERSION_MAJOR "${VERSION}")
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
# Another prefix than the configured one: the tree must not depend on it.
run_expect(0 ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(expected ${INCLUDEDIR}/norv.h ${LIBDIR}/cmake/norv/norvConfig.cmake
  ${LIBDIR}/cmake/norv/norvConfigVersion.cmake ${LIBDIR}/cmake/norv/norvTargets.cmake)
# The host kit: header, archive and CMake targets; its sources on Windows.
list(APPEND expected ${INCLUDEDIR}/norv_kit.h ${LIBDIR}/libnorv_kit.a
  ${LIBDIR}/cmake/norv/norvKitTargets.cmake)
file(GLOB kit_sources RELATIVE ${SOURCE_DIR}/kit ${SOURCE_DIR}/kit/*.c)
if(WINDOWS)
  list(APPEND expected ${BINDIR}/libnorv.dll ${LIBDIR}/libnorv.dll.a ${LIBDIR}/libnorv.def
    ${LIBDIR}/norv.lib ${BINDIR}/norvinfo.exe README.md LICENSE CHANGELOG.md)
  # The kit's sources, and in common/ the XDR and AUTH_SYS cores and the
  # socket-error words it shares with the library.
  foreach(source ${kit_sources} kit_internal.h common/xdr_core.c common/auth_sys_core.c
                 common/xdr_core.h common/auth_sys_core.h common/socket_error_words.h)
    list(APPEND expected ${DATADIR}/norv/kit/${source})
  endforeach()
else()
  list(APPEND expected ${LIBDIR}/libnorv.so ${LIBDIR}/libnorv.so.${VERSION_MAJOR}
    ${LIBDIR}/libnorv.so.${VERSION} ${LIBDIR}/pkgconfig/norv.pc ${BINDIR}/norvinfo
    ${MANDIR}/man1/norvinfo.1.gz ${DOCDIR}/README.md ${DOCDIR}/LICENSE ${DOCDIR}/CHANGELOG.md
    ${LIBDIR}/pkgconfig/norv_kit.pc)
endif()
# The server library: header, CMake targets and the library.
list(APPEND expected ${INCLUDEDIR}/norv_svc.h ${LIBDIR}/cmake/norv/norvSvcTargets.cmake)
if(WINDOWS)
  list(APPEND expected ${BINDIR}/libnorv_svc.dll ${LIBDIR}/libnorv_svc.dll.a ${LIBDIR}/libnorv_svc.def
    ${LIBDIR}/norv_svc.lib)
else()
  list(APPEND expected ${LIBDIR}/libnorv_svc.so ${LIBDIR}/libnorv_svc.so.${VERSION_MAJOR}
    ${LIBDIR}/libnorv_svc.so.${VERSION} ${LIBDIR}/pkgconfig/norv_svc.pc)
endif()
# The reference documents beside the README.
file(GLOB reference_docs RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/docs/*.md)
foreach(document ${reference_docs})
  if(WINDOWS)
    list(APPEND expected ${document})
  else()
    list(APPEND expected ${DOCDIR}/${document})
  endif()
endforeach()
# norvgen and norv_generate(), and the default netconfig file.
list(APPEND expected ${LIBDIR}/cmake/norv/norvGenerate.cmake etc/norv/netconfig)
if(WINDOWS)
  list(APPEND expected ${BINDIR}/norvgen.exe)
else()
  list(APPEND expected ${BINDIR}/norvgen ${MANDIR}/man1/norvgen.1.gz)
endif()
# The VXI-11 tool, where the build has it.
if(HAVE_VXI11CTL AND WINDOWS)
  list(APPEND expected ${BINDIR}/vxi11ctl.exe)
elseif(HAVE_VXI11CTL)
  list(APPEND expected ${BINDIR}/vxi11ctl ${MANDIR}/man1/vxi11ctl.1.gz)
endif()
foreach(file ${expected})
  if(NOT EXISTS ${prefix}/${file})
    fail("the install tree lacks ${file}")
  endif()
endforeach()
# Only the library's own files: no test program, archive or test support.
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
foreach(file ${installed})
  list(FIND expected ${file} at)
  if(at EQUAL -1 AND NOT file MATCHES "^${LIBDIR}/cmake/norv/norv(Kit|Svc)?Targets-[a-z]+\\.cmake$")
    fail("the install tree holds an unexpected file ${file}")
  endif()
endforeach()

# The example as a project of its own, against the installed package.
set(example ${WORK_DIR}/example)
set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${example} -G ${GENERATOR}
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER})
if(WINDOWS)
  # The installed norvgen.exe does not run here; the build's host norvgen does.
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -DNORVGEN_EXECUTABLE=${HOST_NORVGEN})
endif()
run_expect(0 ${configure})
run_expect(0 ${CMAKE_COMMAND} --build ${example})

# A program built against the tree must load the installed library and get
# to its own usage text (status 2); norvinfo -h likewise (status 0).
if(WINDOWS)
  set(run ${WINE_RUN})
  set(suffix .exe)
else()
  set(run)
  set(suffix)
endif()
run_expect(2 ${run} ${example}/echo_client${suffix})
if(NOT run_output MATCHES "usage: echo_client")
  fail("the example built against the install tree printed: ${run_output}")
endif()
run_expect(2 ${run} ${example}/echo_add_client${suffix})
if(NOT run_output MATCHES "usage: echo_add_client")
  fail("the generated example built against the install tree printed: ${run_output}")
endif()
run_expect(2 ${run} ${example}/echo_add_server${suffix} -x)
if(NOT run_output MATCHES "usage: echo_add_server")
  fail("the example server built against the install tree printed: ${run_output}")
endif()
# The installed norvgen compiles a definition.
file(MAKE_DIRECTORY ${WORK_DIR}/generated)
run_expect(0 ${run} ${prefix}/${BINDIR}/norvgen${suffix} -o ${WORK_DIR}/generated
  ${SOURCE_DIR}/examples/echo_add.x)
if(NOT EXISTS ${WORK_DIR}/generated/echo_add_clnt.c)
  fail("the installed norvgen wrote no stubs")
endif()
run_expect(0 ${run} ${prefix}/${BINDIR}/norvinfo${suffix} -h)
if(NOT run_output MATCHES "usage: norvinfo")
  fail("the installed norvinfo printed: ${run_output}")
endif()
# vxi11ctl loads the installed client and server libraries.
if(HAVE_VXI11CTL)
  run_expect(0 ${run} ${prefix}/${BINDIR}/vxi11ctl${suffix} -h)
  if(NOT run_output MATCHES "usage: vxi11ctl")
    fail("the installed vxi11ctl printed: ${run_output}")
  endif()
endif()

if(NOT WINDOWS)
  # pkg-config, from a tree installed elsewhere than its configured prefix.
  find_program(PKG_CONFIG pkg-config REQUIRED)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  run_expect(0 ${PKG_CONFIG} --cflags --libs norv_kit)
  string(STRIP "${run_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run_expect(0 ${PKG_CONFIG} --modversion norv)
  string(STRIP "${run_output}" pc_version)
  if(NOT pc_version STREQUAL VERSION)
    fail("pkg-config reports version ${pc_version}, the project is ${VERSION}")
  endif()
  run_expect(0 ${C_COMPILER} -std=c99 -o ${WORK_DIR}/echo_client_pc
    ${SOURCE_DIR}/examples/echo_client.c ${flags})
  set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
  run_expect(2 ${WORK_DIR}/echo_client_pc)
  # The server's module brings the client library's: the example server
  # built with both modules' flags.
  run_expect(0 ${PKG_CONFIG} --modversion norv_svc)
  run_expect(0 ${PKG_CONFIG} --cflags --libs norv_svc norv_kit)
  string(STRIP "${run_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run_expect(0 ${prefix}/${BINDIR}/norvgen -s -o ${WORK_DIR}/generated ${SOURCE_DIR}/examples/echo_add.x)
  run_expect(0 ${C_COMPILER} -std=c99 -I${WORK_DIR}/generated -o ${WORK_DIR}/echo_add_server_pc
    ${SOURCE_DIR}/examples/echo_add_server.c ${WORK_DIR}/generated/echo_add_svc.c
    ${WORK_DIR}/generated/echo_add_xdr.c ${flags} -lpthread)
  run_expect(2 ${WORK_DIR}/echo_add_server_pc -x)
  return()
endif()

# The MSVC import library names the DLL and every export: a program linked
# with it alone (no mingw import library), and built with the kit from its
# installed sources as an MSVC host builds it, loads and runs.
file(MAKE_DIRECTORY ${WORK_DIR}/msvc)
file(GLOB installed_kit ${prefix}/${DATADIR}/norv/kit/*.c ${prefix}/${DATADIR}/norv/kit/common/*.c)
run_expect(0 ${C_COMPILER} -std=c99 -o ${WORK_DIR}/msvc/echo_client.exe
  -I${prefix}/${INCLUDEDIR} ${SOURCE_DIR}/examples/echo_client.c ${installed_kit}
  ${prefix}/${LIBDIR}/norv.lib -lws2_32)
file(COPY ${prefix}/${BINDIR}/libnorv.dll DESTINATION ${WORK_DIR}/msvc)
run_expect(2 ${run} ${WORK_DIR}/msvc/echo_client.exe)

# The server library's .def file lists exactly its exported functions.
file(STRINGS ${SOURCE_DIR}/tests/public/svc_exports.txt svc_exports)
file(STRINGS ${prefix}/${LIBDIR}/libnorv_svc.def def_lines REGEX "^[ \t]+[A-Za-z_]")
set(def_names)
foreach(line ${def_lines})
  string(REGEX REPLACE "^[ \t]+([A-Za-z_0-9]+).*" "\\1" name "${line}")
  list(APPEND def_names ${name})
endforeach()
list(SORT svc_exports)
list(SORT def_names)
if(NOT svc_exports STREQUAL def_names)
  fail("libnorv_svc.def lists ${def_names}; the exports are ${svc_exports}")
endif()

# The .def file lists exactly the exported functions.
file(STRINGS ${SOURCE_DIR}/tests/public/exports.txt exports)
file(STRINGS ${prefix}/${LIBDIR}/libnorv.def def_lines REGEX "^[ \t]+[A-Za-z_]")
set(def_names)
foreach(line ${def_lines})
  string(REGEX REPLACE "^[ \t]+([A-Za-z_0-9]+).*" "\\1" name "${line}")
  list(APPEND def_names ${name})
endforeach()
list(SORT exports)
list(SORT def_names)
if(NOT exports STREQUAL def_names)
  fail("libnorv.def lists ${def_names}; the exports are ${exports}")
endif()

# The version resource: the fixed file information (signature FEEF04BD,
# structure version 1.0, then file and product versions as major.minor and
# patch.0 in little-endian words) and the version texts in UTF-16.
function(le32 out value)
  math(EXPR b0 "${value} & 255" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR b1 "(${value} >> 8) & 255" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR b2 "(${value} >> 16) & 255" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR b3 "(${value} >> 24) & 255" OUTPUT_FORMAT HEXADECIMAL)
  set(hex)
  foreach(b ${b0} ${b1} ${b2} ${b3})
    string(SUBSTRING "${b}" 2 -1 digits)
    string(LENGTH "${digits}" length)
    if(length EQUAL 1)
      set(digits "0${digits}")
    endif()
    string(APPEND hex "${digits}")
  endforeach()
  string(TOLOWER "${hex}" hex)
  set(${out} ${hex} PARENT_SCOPE)
endfunction()
string(REPLACE "." ";" parts ${VERSION})
list(GET parts 0 major)
list(GET parts 1 minor)
list(GET parts 2 patch)
le32(most "(${major} << 16) | ${minor}")
le32(least "${patch} << 16")
set(fixed "bd04effe00000100${most}${least}${most}${least}")
file(READ ${prefix}/${BINDIR}/libnorv.dll dll HEX)
string(FIND "${dll}" "${fixed}" at)
if(at EQUAL -1)
  fail("libnorv.dll carries no version resource for ${VERSION}")
endif()
set(utf16)
string(LENGTH "${VERSION}" length)
math(EXPR last "${length} - 1")
foreach(i RANGE ${last})
  string(SUBSTRING "${VERSION}" ${i} 1 c)
  string(HEX "${c}" c)
  string(APPEND utf16 "${c}00")
endforeach()
string(FIND "${dll}" "${utf16}0000" at)
if(at EQUAL -1)
  fail("libnorv.dll's version texts do not read ${VERSION}")
endif()
