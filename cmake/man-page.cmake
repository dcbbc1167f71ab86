# norv_man_page(<source>): installs a manual page with the tools, into
# share/man/man<section> after the digit its name ends in (norvinfo.1 goes to
# man1). The page may name @PROJECT_VERSION@; it is installed compressed
# with gzip -9n, as Debian wants. Windows releases carry no manual pages.
#   include(${PROJECT_SOURCE_DIR}/cmake/man-page.cmake)
#   norv_man_page(norvinfo/norvinfo.1)
include_guard(GLOBAL)
include(GNUInstallDirs)

function(norv_man_page source)
  if(WIN32)
    return()
  endif()
  find_program(NORV_GZIP gzip REQUIRED)
  get_filename_component(source ${source} ABSOLUTE)
  get_filename_component(name ${source} NAME)
  if(NOT name MATCHES "\\.([1-9])$")
    message(FATAL_ERROR "norv_man_page: ${name} does not end in a section number")
  endif()
  set(section ${CMAKE_MATCH_1})
  set(page ${CMAKE_BINARY_DIR}/man/${name})
  configure_file(${source} ${page}.in @ONLY)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${page}.in ${page}
    COMMAND ${NORV_GZIP} -9nf ${page}
    DEPENDS ${page}.in
    COMMENT "Compressing the manual page ${name}"
    VERBATIM)
  add_custom_target(man_${name} ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT tools)
endfunction()
