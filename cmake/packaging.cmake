# Install layout: the header, the library, a CMake package and (Linux) a
# pkg-config file; on Windows also the .def file and an import library for
# MSVC made with dlltool, and a version resource in the DLL. Every rule names
# its component: runtime (the shared library alone), dev (what building a
# host program needs), tools (the programs and their manual pages) or, for
# the README, licence and changes of the archives, doc (cmake/release.cmake).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
  install(FILES ${CMAKE_BINARY_DIR}/bin/libnorv.def ${CMAKE_BINARY_DIR}/lib/norv.lib
          DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
endif()

install(TARGETS norv EXPORT norvTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The default netconfig file: in the tree and the archives below
# etc/norv; the Debian runtime package moves it to /etc/norv, where the
# Linux library looks for it, as a conffile (cmake/debian-docs.cmake).
install(FILES ${CMAKE_SOURCE_DIR}/etc/netconfig DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/norv
  COMPONENT runtime)
install(FILES ${CMAKE_SOURCE_DIR}/include/norv.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT norvTargets NAMESPACE norv:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/norv COMPONENT dev)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/norvConfig.cmake.in
  ${CMAKE_BINARY_DIR}/norvConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/norv)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/norvConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/norvConfig.cmake ${CMAKE_BINARY_DIR}/norvConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/norv COMPONENT dev)
if(NOT WIN32)
  # The pkg-config file finds the prefix from its own place, so the tree
  # may be installed with --prefix or moved after installation.
  file(RELATIVE_PATH NORV_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" NORV_PC_TO_PREFIX "${NORV_PC_TO_PREFIX}")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/norv.pc.in ${CMAKE_BINARY_DIR}/norv.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/norv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endif()

# The install tree builds and runs the example (cmake/check-install.cmake).
if(NORV_TESTS)
  if(WIN32)
    set(norv_check_windows ON)
    _norvgen_command(norv_check_norvgen norv_check_norvgen_depends)
  else()
    set(norv_check_windows OFF)
  endif()
  add_test(NAME packaging.install_tree
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
            -DWORK_DIR=${CMAKE_BINARY_DIR}/install-check -DWINDOWS=${norv_check_windows}
            -DVERSION=${PROJECT_VERSION} -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
            -DBINDIR=${CMAKE_INSTALL_BINDIR} -DINCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}
            -DMANDIR=${CMAKE_INSTALL_MANDIR} -DDOCDIR=${CMAKE_INSTALL_DOCDIR}
            -DDATADIR=${CMAKE_INSTALL_DATADIR}
            -DGENERATOR=${CMAKE_GENERATOR} -DC_COMPILER=${CMAKE_C_COMPILER}
            -DTOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DWINE_RUN=${CMAKE_SOURCE_DIR}/tests/wine-run
            -DHOST_NORVGEN=${norv_check_norvgen} -DHAVE_VXI11CTL=$<TARGET_EXISTS:vxi11ctl>
            -P ${CMAKE_SOURCE_DIR}/cmake/check-install.cmake)
  set_tests_properties(packaging.install_tree PROPERTIES LABELS packaging TIMEOUT 600
    RESOURCE_LOCK norv_install)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/release.cmake)
