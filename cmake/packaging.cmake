# Install layout: the header, the library, a CMake package and (Linux) a
# pkg-config file; on Windows also the .def file and an import library for
# MSVC made with dlltool, and a version resource in the DLL.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
  install(FILES ${CMAKE_BINARY_DIR}/bin/libnorv.def ${CMAKE_BINARY_DIR}/lib/norv.lib
          DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

install(TARGETS norv EXPORT norvTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/norv.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT norvTargets NAMESPACE norv:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/norv)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/norvConfig.cmake.in
  ${CMAKE_BINARY_DIR}/norvConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/norv)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/norvConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/norvConfig.cmake ${CMAKE_BINARY_DIR}/norvConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/norv)
if(NOT WIN32)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/norv.pc.in ${CMAKE_BINARY_DIR}/norv.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/norv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
