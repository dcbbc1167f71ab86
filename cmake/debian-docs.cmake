# Run by cpack after it staged the files of a generator (CPACK_PRE_BUILD_SCRIPTS).
# For the Debian packages it adds to each package's staged tree what Debian
# wants in /usr/share/doc/<package>: the copyright file (machine-readable,
# with the licence text of LICENSE), changelog.Debian.gz for this release
# and the project's own CHANGELOG.md as changelog.gz, compressed with
# gzip -9n so that the packages do not change with the time they were made.
# It also moves the runtime package's netconfig file to /etc/norv, puts
# the README into the development package and gives the pkg-config files
# an absolute prefix.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
if(NOT CPACK_NORV_RELEASE_DATE)
  message(FATAL_ERROR "debian-docs: CHANGELOG.md has no entry for ${CPACK_PACKAGE_VERSION} to date the release")
endif()
find_program(gzip gzip REQUIRED)
find_program(date date REQUIRED)

# The licence as a copyright file's License paragraph: its first line is
# the licence's name, every further line indented by one space, an empty
# line written as " .".
file(STRINGS ${CPACK_NORV_SOURCE_DIR}/LICENSE licence_lines)
set(licence_text)
set(copyright_line)
foreach(line IN LISTS licence_lines)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(copyright_line "${CMAKE_MATCH_1}")
    continue()
  endif()
  if(line STREQUAL "MIT License")
    continue()
  endif()
  if(line STREQUAL "")
    string(APPEND licence_text " .\n")
  else()
    string(APPEND licence_text " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE "^( \\.\n)+" "" licence_text "${licence_text}")
if(copyright_line STREQUAL "")
  message(FATAL_ERROR "debian-docs: LICENSE has no Copyright line")
endif()
set(copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: libnorv
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}

Files: *
Copyright: ${copyright_line}
License: Expat
${licence_text}")

# One changelog entry: this release, dated as its entry in CHANGELOG.md.
execute_process(COMMAND ${date} -u -R -d "${CPACK_NORV_RELEASE_DATE} 00:00:00"
  OUTPUT_VARIABLE release_date OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "debian-docs: cannot read the release date ${CPACK_NORV_RELEASE_DATE}")
endif()
set(version ${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(changelog "${CPACK_DEBIAN_PACKAGE_SOURCE} (${version}) unstable; urgency=medium

  * Release ${CPACK_PACKAGE_VERSION} of libnorv. Its changes are listed in
    changelog.gz beside this file.

 -- ${CPACK_PACKAGE_CONTACT}  ${release_date}
")

set(staged ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
set(prefix ${CPACK_PACKAGING_INSTALL_PREFIX})
file(WRITE ${staged}/debian-docs/copyright "${copyright}")
file(WRITE ${staged}/debian-docs/changelog.Debian "${changelog}")
file(COPY_FILE ${CPACK_NORV_SOURCE_DIR}/CHANGELOG.md ${staged}/debian-docs/changelog)
foreach(name changelog.Debian changelog)
  execute_process(COMMAND ${gzip} -9nf ${staged}/debian-docs/${name} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "debian-docs: gzip failed on ${name}")
  endif()
endforeach()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  if(NOT package OR NOT IS_DIRECTORY ${staged}/${component})
    continue()
  endif()
  set(doc ${staged}/${component}${prefix}/share/doc/${package})
  file(MAKE_DIRECTORY ${doc})
  file(COPY ${staged}/debian-docs/copyright ${staged}/debian-docs/changelog.Debian.gz
            ${staged}/debian-docs/changelog.gz
    DESTINATION ${doc} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
file(REMOVE_RECURSE ${staged}/debian-docs)

# The development package carries the README, the manual that the manual
# pages refer to.
set(dev_doc ${staged}/dev${prefix}/share/doc/${CPACK_DEBIAN_DEV_PACKAGE_NAME})
if(IS_DIRECTORY ${dev_doc})
  file(COPY ${CPACK_NORV_SOURCE_DIR}/README.md DESTINATION ${dev_doc}
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()

# The pkg-config files of the tree find their prefix from their own place
# (\${pcfiledir}/../../..), which pkg-config would print as such; installed
# by the package they name it outright.
file(GLOB_RECURSE pc_files ${staged}/dev/*.pc ${staged}/svc_dev/*.pc)
foreach(pc ${pc_files})
  file(READ ${pc} text)
  string(REGEX REPLACE "(^|\n)prefix=[^\n]*" "\\1prefix=${prefix}" text "${text}")
  file(WRITE ${pc} "${text}")
endforeach()

# The netconfig file lives in /etc, not below the packaging prefix.
set(netconfig_dir ${staged}/runtime${prefix}/etc)
if(IS_DIRECTORY ${netconfig_dir})
  file(MAKE_DIRECTORY ${staged}/runtime/etc)
  file(RENAME ${netconfig_dir}/norv ${staged}/runtime/etc/norv)
  file(REMOVE_RECURSE ${netconfig_dir})
endif()
