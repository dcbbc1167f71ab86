# Release archives and packages: `cpack` in a build directory makes them
# from the install rules of the components runtime, dev and tools (and the
# documents below). The Windows build gives norv-<version>-win32.zip, the
# native build norv-<version>-Linux-<processor>.tar.gz and the Debian
# packages libnorv<major> (runtime), libnorv-dev (dev), norv-tools (tools),
# and for the server library libnorv-svc<major> (svc) and libnorv-svc-dev
# (svc_dev).
# The test packaging.release (cmake/check-release.cmake) unpacks and uses them.

# README, licence and changes: at the top of the Windows archive, in the
# documentation directory of a Linux tree. The Debian packages carry their
# own copyright and changelog files instead (cmake/debian-docs.cmake).
if(WIN32)
  set(norv_doc_dir .)
else()
  set(norv_doc_dir ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${norv_doc_dir} COMPONENT doc)
# The reference documents that the README links to, in docs/ beside it.
file(GLOB norv_reference_docs ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${norv_reference_docs} DESTINATION ${norv_doc_dir}/docs COMPONENT doc)

# The release date is that of the version's entry in CHANGELOG.md, which
# must be its newest version; without one the build goes on, but cpack
# refuses to make Debian packages (cmake/debian-docs.cmake).
file(STRINGS ${CMAKE_SOURCE_DIR}/CHANGELOG.md norv_release_heading REGEX "^## \\[[0-9]" LIMIT_COUNT 1)
set(NORV_RELEASE_DATE "")
if(norv_release_heading MATCHES "^## \\[${PROJECT_VERSION}\\] - ([0-9]+-[0-9]+-[0-9]+)$")
  set(NORV_RELEASE_DATE ${CMAKE_MATCH_1})
else()
  message(WARNING "CHANGELOG.md should begin its versions with \"## [${PROJECT_VERSION}] - YYYY-MM-DD\", "
                  "not \"${norv_release_heading}\"; cpack will make no Debian packages")
endif()

set(CPACK_PACKAGE_NAME norv)
set(CPACK_PACKAGE_VENDOR "the libnorv authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${CMAKE_SOURCE_DIR}/README.md)
set(NORV_PACKAGE_CONTACT "the libnorv authors <libnorv@users.invalid>" CACHE STRING
  "Maintainer of the Debian packages (name <address>)")
set(CPACK_PACKAGE_CONTACT ${NORV_PACKAGE_CONTACT})
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
# Per generator settings, read by cpack (cmake/cpack-generator.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack-generator.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_PACKAGE_FILE_NAME norv-${PROJECT_VERSION}-win32)
  else()
    set(CPACK_PACKAGE_FILE_NAME norv-${PROJECT_VERSION}-win64)
  endif()
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGE_FILE_NAME norv-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})

  # One Debian package per component, named and split as Debian splits a
  # library; the documents' component goes into none of them.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SOURCE norv)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # Depends: the system libraries from dpkg-shlibdeps, which finds the
  # library itself in the build; the packages of this release among
  # themselves by exact version.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  set(CPACK_COMPONENT_DEV_DEPENDS runtime)
  # vxi11ctl serves the interrupt channel with the server library.
  set(CPACK_COMPONENT_TOOLS_DEPENDS runtime svc)
  # A server's generated filters call libnorv, so the server library's
  # packages come with the client library's.
  set(CPACK_COMPONENT_SVC_DEPENDS runtime)
  set(CPACK_COMPONENT_SVC_DEV_DEPENDS svc dev runtime)
  # The shlibs file: programs built against this release need at least it.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libnorv${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  # dpkg runs ldconfig when the library comes or goes. (cpack also writes
  # maintainer scripts that call it; with the trigger that is merely twice.)
  file(WRITE ${CMAKE_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
  # The netconfig file is the administrator's to change; dpkg keeps the
  # changes across upgrades and removes it only on purge.
  file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "/etc/norv/netconfig\n")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/triggers
    ${CMAKE_BINARY_DIR}/debian/conffiles)
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "client-side ONC RPC library
libnorv calls remote procedures in ONC RPC version 2 (RFC 5531) with XDR
data (RFC 4506) over TCP and UDP, on IPv4 and IPv6. It finds servers
through rpcbind and the portmapper, picks its transports from a netconfig
file, broadcasts calls and carries AUTH_NONE and AUTH_SYS credentials.

This package holds the shared library.")
  set(CPACK_DEBIAN_DEV_PACKAGE_NAME libnorv-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_DESCRIPTION "client-side ONC RPC library (development files)
libnorv calls remote procedures in ONC RPC version 2 (RFC 5531) with XDR
data (RFC 4506) over TCP and UDP, on IPv4 and IPv6.

This package holds what building a program against libnorv needs: the
header, the development link, the CMake package, the pkg-config file and,
where the release has them, static host-side libraries.")
  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME norv-tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION "command-line tools of the libnorv ONC RPC library
libnorv calls remote procedures in ONC RPC version 2 (RFC 5531) with XDR
data (RFC 4506) over TCP and UDP, on IPv4 and IPv6.

This package holds its programs with their manual pages: norvinfo lists a
host's registrations, pings a program over a transport class and
broadcasts a ping; norvgen compiles XDR/RPC definitions (.x files) into C
types, filters and client stubs; vxi11ctl sends a command to a VXI-11
instrument, or waits for its service request.")

  set(CPACK_DEBIAN_SVC_PACKAGE_NAME libnorv-svc${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_SVC_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_SVC_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/triggers)
  set(CPACK_DEBIAN_SVC_DESCRIPTION "server library of the libnorv ONC RPC library
libnorv_svc serves ONC RPC version 2 (RFC 5531) programs over TCP and UDP,
on IPv4 and IPv6: dispatch to registered program versions, answers of its
own for what no dispatch can answer, a duplicate-request cache for
datagrams, bounds against hostile clients and registration with rpcbind
and the portmapper.

This package holds the shared library.")
  set(CPACK_DEBIAN_SVC_DEV_PACKAGE_NAME libnorv-svc-dev)
  set(CPACK_DEBIAN_SVC_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_SVC_DEV_DESCRIPTION "server library of libnorv (development files)
libnorv_svc serves ONC RPC version 2 (RFC 5531) programs over TCP and UDP,
on IPv4 and IPv6.

This package holds what building a server against libnorv_svc needs: the
header norv_svc.h, the development link, the CMake target norv::svc and
the pkg-config file norv_svc.")

  # Each package's copyright file and changelogs, added to the staged tree.
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/debian-docs.cmake)
  set(CPACK_NORV_SOURCE_DIR ${CMAKE_SOURCE_DIR})
  set(CPACK_NORV_RELEASE_DATE ${NORV_RELEASE_DATE})
endif()
# include(CPack) leaves the source package's name in CPACK_PACKAGE_FILE_NAME.
set(NORV_PACKAGE_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
include(CPack)

# The packages, unpacked and used (cmake/check-release.cmake). The kit and
# norvgen are checked when the build has them.
if(NORV_TESTS)
  include(${CMAKE_SOURCE_DIR}/tests/peers/peers.cmake)
  if(NORV_PEERS_AVAILABLE)
    set(norv_netns_run ${NORV_PEERS_DIR}/netns-run)
  else()
    set(norv_netns_run "")
  endif()
  add_test(NAME packaging.release
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
            -DWORK_DIR=${CMAKE_BINARY_DIR}/release-check -DWINDOWS=${WIN32}
            -DVERSION=${PROJECT_VERSION} -DCPACK=${CMAKE_CPACK_COMMAND}
            -DPACKAGE_FILE_NAME=${NORV_PACKAGE_FILE_NAME} -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
            -DBINDIR=${CMAKE_INSTALL_BINDIR} -DINCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}
            -DMANDIR=${CMAKE_INSTALL_MANDIR} -DGENERATOR=${CMAKE_GENERATOR}
            -DC_COMPILER=${CMAKE_C_COMPILER} -DTOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
            -DHAVE_KIT=$<TARGET_EXISTS:norv_kit> -DHAVE_NORVGEN=$<TARGET_EXISTS:norvgen>
            -DHAVE_VXI11CTL=$<TARGET_EXISTS:vxi11ctl>
            -DHOST_NORVGEN=${norv_check_norvgen} -DNETNS_RUN=${norv_netns_run} -DPEERS_CLASSES=${NORV_PEERS_CLASSES}
            -DDEB_PACKAGES=${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME},${CPACK_DEBIAN_DEV_PACKAGE_NAME},${CPACK_DEBIAN_TOOLS_PACKAGE_NAME},${CPACK_DEBIAN_SVC_PACKAGE_NAME},${CPACK_DEBIAN_SVC_DEV_PACKAGE_NAME}
            -DDEB_COMPONENTS=runtime,dev,tools,svc,svc_dev -DDEB_RELEASE=${CPACK_DEBIAN_PACKAGE_RELEASE}
            -P ${CMAKE_SOURCE_DIR}/cmake/check-release.cmake)
  set_tests_properties(packaging.release PROPERTIES LABELS packaging TIMEOUT 900
    RESOURCE_LOCK norv_install SKIP_REGULAR_EXPRESSION "check-release: SKIPPED")
endif()
