# Checks the release packages of a finished build (cmake -P, run by the test
# packaging.release): runs cpack into a scratch directory and uses what it
# made as a user would. Windows: unzips the archive into an empty directory,
# builds the example against it with the cross toolchain through
# find_package(norv) alone and runs it under Wine against the test server.
# Linux: extracts each Debian package with dpkg-deb -x (the machine's
# package database is never touched), checks contents, control fields,
# shlibs, soname and lintian, builds the example with pkg-config alone and
# runs it against the test server; the archive must hold the install tree.
# Every file installed must belong to a component that the packages take.
#
# Variables: BUILD_DIR SOURCE_DIR WORK_DIR WINDOWS VERSION CPACK
# PACKAGE_FILE_NAME LIBDIR BINDIR INCLUDEDIR MANDIR GENERATOR C_COMPILER
# HAVE_KIT HAVE_NORVGEN HAVE_VXI11CTL NETNS_RUN PEERS_CLASSES (NETNS_RUN empty without
# the peers); on Windows TOOLCHAIN_FILE and HOST_NORVGEN (a norvgen that
# runs on the build host); on Linux DEB_PACKAGES and
# DEB_COMPONENTS (comma-separated, in the same order) and DEB_RELEASE.

include(${CMAKE_CURRENT_LIST_DIR}/check-helpers.cmake)
set(check_name check-release)

string(REGEX MATCH "^[0-9]+" major "${VERSION}")
# The harness's single form: the test program's number and its host
# (tests/peers/README.md).
set(test_host 127.0.0.1)
set(test_program 536899190)
set(server_skipped "")

# The files (and links to files) below a directory, relative to it, sorted.
function(tree_files out dir)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${dir} ${dir}/*)
  list(SORT files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Compares two lists of files, given by the names of their variables.
function(expect_same_files what actual_list expected_list)
  set(missing ${${expected_list}})
  set(extra ${${actual_list}})
  if(extra)
    list(REMOVE_ITEM missing ${extra})
  endif()
  if(${expected_list})
    list(REMOVE_ITEM extra ${${expected_list}})
  endif()
  if(missing OR extra)
    list(JOIN missing ", " missing)
    list(JOIN extra ", " extra)
    fail("${what}: missing [${missing}]; unexpected [${extra}]")
  endif()
endfunction()

function(expect_files what list_name)
  foreach(file ${ARGN})
    list(FIND ${list_name} ${file} at)
    if(at EQUAL -1)
      fail("${what} lacks ${file}")
    endif()
  endforeach()
endfunction()

# Runs a host program inside the network harness; echo_client prints the
# text the server sent back. Wine writes its line end as CR LF.
function(run_against_server text)
  if(NOT NETNS_RUN)
    set(server_skipped "the test peers are not built here" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${NETNS_RUN} --classes=${PEERS_CLASSES} ${ARGN} ${test_host}
                          ${test_program} 1 1 "${text}" tcp
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(result EQUAL 77)
    set(server_skipped "no private network namespace can be made here" PARENT_SCOPE)
    return()
  endif()
  string(REPLACE "\r" "" out "${out}")
  if(NOT result EQUAL 0 OR NOT out STREQUAL "${text}\n")
    string(JOIN " " line ${ARGN})
    fail("${line} against the test server: exit ${result}\n${out}${err}")
  endif()
endfunction()

# A project of its own that finds the package at exactly this version and
# checks what it must offer: norv::norv, and norv::kit and norv_generate
# when the build has the kit and norvgen.
function(check_cmake_package prefix)
  set(dir ${WORK_DIR}/package-check)
  set(targets norv::norv)
  if(HAVE_KIT)
    list(APPEND targets norv::kit)
  endif()
  set(commands)
  if(HAVE_NORVGEN)
    list(APPEND commands norv_generate)
  endif()
  file(WRITE ${dir}/CMakeLists.txt "cmake_minimum_required(VERSION 3.21)
project(norv_package_check LANGUAGES C)
find_package(norv ${VERSION} EXACT REQUIRED)
foreach(target ${targets})
  if(NOT TARGET \${target})
    message(FATAL_ERROR \"the package has no target \${target}\")
  endif()
endforeach()
foreach(command ${commands})
  if(NOT COMMAND \${command})
    message(FATAL_ERROR \"the package has no function \${command}\")
  endif()
endforeach()
")
  set(configure ${CMAKE_COMMAND} -S ${dir} -B ${dir}/build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER})
  if(WINDOWS)
    list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
  endif()
  run_expect(0 ${configure})
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(packages ${WORK_DIR}/packages)
run_expect(0 ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -B ${packages})

# What the install rules give, whole and per component.
set(components runtime dev tools svc svc_dev doc)
string(JOIN ", " component_names ${components})
run_expect(0 ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/install/all)
tree_files(installed ${WORK_DIR}/install/all)
set(in_components)
foreach(component ${components})
  run_expect(0 ${CMAKE_COMMAND} --install ${BUILD_DIR} --component ${component}
    --prefix ${WORK_DIR}/install/${component})
  tree_files(files_${component} ${WORK_DIR}/install/${component})
  list(APPEND in_components ${files_${component}})
endforeach()
set(stray ${installed})
list(REMOVE_ITEM stray ${in_components})
if(stray)
  list(JOIN stray ", " stray)
  fail("installed outside the components ${component_names}: ${stray}")
endif()

if(WINDOWS)
  set(zip ${packages}/${PACKAGE_FILE_NAME}.zip)
  if(NOT EXISTS ${zip})
    fail("cpack made no ${PACKAGE_FILE_NAME}.zip")
  endif()
  set(unzipped ${WORK_DIR}/unzipped)
  file(MAKE_DIRECTORY ${unzipped})
  find_program(UNZIP unzip REQUIRED)
  run_expect(0 ${UNZIP} -q ${zip} -d ${unzipped})
  file(GLOB top RELATIVE ${unzipped} ${unzipped}/*)
  if(NOT top STREQUAL PACKAGE_FILE_NAME)
    fail("the archive should hold the one directory ${PACKAGE_FILE_NAME}, not ${top}")
  endif()
  set(tree ${unzipped}/${PACKAGE_FILE_NAME})
  tree_files(in_zip ${tree})
  expect_same_files("the archive against the install tree" in_zip installed)
  set(required ${BINDIR}/libnorv.dll ${BINDIR}/norvinfo.exe ${LIBDIR}/libnorv.dll.a
    ${LIBDIR}/norv.lib ${LIBDIR}/libnorv.def ${INCLUDEDIR}/norv.h
    ${LIBDIR}/cmake/norv/norvConfig.cmake ${LIBDIR}/cmake/norv/norvConfigVersion.cmake
    ${BINDIR}/libnorv_svc.dll ${LIBDIR}/libnorv_svc.dll.a ${LIBDIR}/norv_svc.lib ${LIBDIR}/libnorv_svc.def
    ${INCLUDEDIR}/norv_svc.h ${LIBDIR}/cmake/norv/norvSvcTargets.cmake
    README.md LICENSE CHANGELOG.md etc/norv/netconfig)
  if(HAVE_KIT)
    list(APPEND required ${LIBDIR}/libnorv_kit.a)
  endif()
  if(HAVE_NORVGEN)
    list(APPEND required ${BINDIR}/norvgen.exe)
  endif()
  if(HAVE_VXI11CTL)
    list(APPEND required ${BINDIR}/vxi11ctl.exe)
  endif()
  expect_files("the archive" in_zip ${required})

  # The example as a fresh project against the unzipped tree; it copies the
  # DLL beside the program, as a Windows user would.
  # The archive's norvgen.exe does not run on this build host; the build's
  # host norvgen generates the example's code instead.
  set(example ${WORK_DIR}/example)
  # Without NORVGEN_EXECUTABLE the archive's norvgen.exe would be used; the
  # configuration must stop at once and say what to set.
  if(HAVE_NORVGEN)
    run_expect(1 ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${WORK_DIR}/example-no-generator
      -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${tree} -DCMAKE_C_COMPILER=${C_COMPILER}
      -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
    if(NOT run_output MATCHES "NORVGEN_EXECUTABLE")
      fail("a cross build against the archive without a host norvgen said:\n${run_output}")
    endif()
  endif()
  set(host_generator)
  if(HOST_NORVGEN)
    set(host_generator -DNORVGEN_EXECUTABLE=${HOST_NORVGEN})
  endif()
  run_expect(0 ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${example} -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${tree} -DCMAKE_C_COMPILER=${C_COMPILER}
    -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} ${host_generator})
  run_expect(0 ${CMAKE_COMMAND} --build ${example})
  check_cmake_package(${tree})
  run_against_server("from the archive" --wine -- ${example}/echo_client.exe)
else()
  foreach(tool dpkg-deb readelf pkg-config lintian)
    string(TOUPPER ${tool} var)
    string(REPLACE "-" "_" var ${var})
    find_program(${var} ${tool})
    if(NOT ${var})
      fail("${tool} is not installed (tools/install-deps installs it)")
    endif()
  endforeach()

  set(archive ${packages}/${PACKAGE_FILE_NAME}.tar.gz)
  if(NOT EXISTS ${archive})
    fail("cpack made no ${PACKAGE_FILE_NAME}.tar.gz")
  endif()
  file(MAKE_DIRECTORY ${WORK_DIR}/archive)
  run_expect(0 ${CMAKE_COMMAND} -E chdir ${WORK_DIR}/archive ${CMAKE_COMMAND} -E tar xzf ${archive})
  tree_files(in_archive ${WORK_DIR}/archive/${PACKAGE_FILE_NAME})
  expect_same_files("the archive against the install tree" in_archive installed)

  # Each package alone (its own contents) and all of them in one root, as
  # installing them together would lay them out.
  set(root ${WORK_DIR}/root)
  string(REPLACE "," ";" DEB_PACKAGES "${DEB_PACKAGES}")
  string(REPLACE "," ";" DEB_COMPONENTS "${DEB_COMPONENTS}")
  set(deb_version ${VERSION}-${DEB_RELEASE})
  list(LENGTH DEB_PACKAGES count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    list(GET DEB_PACKAGES ${i} package)
    list(GET DEB_COMPONENTS ${i} component)
    file(GLOB deb ${packages}/${package}_${deb_version}_*.deb)
    list(LENGTH deb found)
    if(NOT found EQUAL 1)
      fail("cpack made ${found} packages ${package}_${deb_version}_*.deb")
    endif()
    file(MAKE_DIRECTORY ${WORK_DIR}/debs/${package} ${root} ${WORK_DIR}/control)
    run_expect(0 ${DPKG_DEB} -x ${deb} ${WORK_DIR}/debs/${package})
    run_expect(0 ${DPKG_DEB} -x ${deb} ${root})
    run_expect(0 ${DPKG_DEB} -e ${deb} ${WORK_DIR}/control/${package})

    tree_files(in_deb ${WORK_DIR}/debs/${package})
    set(from_component)
    foreach(file ${files_${component}})
      if(file MATCHES "^etc/")
        list(APPEND from_component ${file})
      else()
        list(APPEND from_component usr/${file})
      endif()
    endforeach()
    foreach(file copyright changelog.Debian.gz changelog.gz)
      list(APPEND from_component usr/share/doc/${package}/${file})
    endforeach()
    # The manual pages send the reader to the README.
    if(component STREQUAL "dev")
      list(APPEND from_component usr/share/doc/${package}/README.md)
    endif()
    expect_same_files("${package} against the component ${component}" in_deb from_component)

    run_expect(0 ${DPKG_DEB} -f ${deb} Version)
    string(STRIP "${run_output}" field)
    if(NOT field STREQUAL deb_version)
      fail("${package} has the version ${field}, not ${deb_version}")
    endif()
    run_expect(0 ${DPKG_DEB} -f ${deb} Depends)
    string(STRIP "${run_output}" depends_${package})

    # Errors fail; the warnings left are known and printed for the log.
    execute_process(COMMAND ${LINTIAN} --tag-display-limit 0 ${deb}
      OUTPUT_VARIABLE out ERROR_VARIABLE err)
    message(STATUS "lintian ${package}:\n${out}")
    if(out MATCHES "(^|\n)E: ")
      fail("lintian reports errors on ${package}:\n${out}${err}")
    endif()
  endforeach()

  set(runtime_package libnorv${major})
  list(GET DEB_PACKAGES 0 first)
  if(NOT first STREQUAL runtime_package)
    fail("the runtime package is ${first}, not ${runtime_package}")
  endif()
  set(same_release "${runtime_package} (= ${deb_version})")
  foreach(package ${DEB_PACKAGES})
    if(NOT package STREQUAL runtime_package)
      string(FIND "${depends_${package}}" "${same_release}" at)
      if(at EQUAL -1)
        fail("${package} depends on ${depends_${package}}, not on ${same_release}")
      endif()
    endif()
  endforeach()
  # The system libraries come from dpkg-shlibdeps.
  if(NOT depends_${runtime_package} MATCHES "(^|, )libc6 \\(>= [0-9.]+\\)")
    fail("${runtime_package} depends on '${depends_${runtime_package}}', without libc6")
  endif()
  file(READ ${WORK_DIR}/control/${runtime_package}/shlibs shlibs)
  if(NOT shlibs STREQUAL "libnorv ${major} ${runtime_package} (>= ${deb_version})\n")
    fail("the shlibs file of ${runtime_package} reads: ${shlibs}")
  endif()
  # The default netconfig file, where the library looks for it, kept by
  # dpkg as a conffile; the same file as the source tree's.
  file(READ ${WORK_DIR}/control/${runtime_package}/conffiles conffiles)
  if(NOT conffiles STREQUAL "/etc/norv/netconfig\n")
    fail("the conffiles of ${runtime_package} read: ${conffiles}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${root}/etc/norv/netconfig
                          ${SOURCE_DIR}/etc/netconfig RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    fail("${runtime_package} has no /etc/norv/netconfig equal to etc/netconfig")
  endif()
  file(READ ${WORK_DIR}/control/${runtime_package}/triggers triggers)
  if(NOT triggers MATCHES "activate-noawait ldconfig")
    fail("${runtime_package} has no ldconfig trigger: ${triggers}")
  endif()

  # The soname, and the links of the runtime and the development package.
  set(lib ${root}/usr/${LIBDIR})
  run_expect(0 ${READELF} -d ${lib}/libnorv.so.${VERSION})
  if(NOT run_output MATCHES "\\(SONAME\\)[^\n]*\\[libnorv\\.so\\.${major}\\]")
    fail("libnorv.so.${VERSION} does not have the soname libnorv.so.${major}:\n${run_output}")
  endif()
  foreach(link_target "libnorv.so.${major};libnorv.so.${VERSION}" "libnorv.so;libnorv.so.${major}")
    list(GET link_target 0 link)
    list(GET link_target 1 target)
    file(READ_SYMLINK ${lib}/${link} points_to)
    if(NOT points_to STREQUAL target)
      fail("${link} points to '${points_to}', not to ${target}")
    endif()
  endforeach()

  # The server library's soname, links and packages.
  run_expect(0 ${READELF} -d ${lib}/libnorv_svc.so.${VERSION})
  if(NOT run_output MATCHES "\\(SONAME\\)[^\n]*\\[libnorv_svc\\.so\\.${major}\\]")
    fail("libnorv_svc.so.${VERSION} does not have the soname libnorv_svc.so.${major}:\n${run_output}")
  endif()
  list(GET DEB_PACKAGES 3 svc_package)
  list(GET DEB_PACKAGES 4 svc_dev_package)
  tree_files(in_svc ${WORK_DIR}/debs/${svc_package})
  tree_files(in_svc_dev ${WORK_DIR}/debs/${svc_dev_package})
  expect_files(${svc_package} in_svc usr/${LIBDIR}/libnorv_svc.so.${VERSION} usr/${LIBDIR}/libnorv_svc.so.${major})
  expect_files(${svc_dev_package} in_svc_dev usr/${INCLUDEDIR}/norv_svc.h usr/${LIBDIR}/libnorv_svc.so
    usr/${LIBDIR}/pkgconfig/norv_svc.pc usr/${LIBDIR}/cmake/norv/norvSvcTargets.cmake)
  if(NOT depends_${svc_dev_package} MATCHES "${svc_package} \\(= ${deb_version}\\)")
    fail("${svc_dev_package} depends on ${depends_${svc_dev_package}}, not on ${svc_package}")
  endif()
  file(READ ${WORK_DIR}/control/${svc_package}/shlibs svc_shlibs)
  if(NOT svc_shlibs STREQUAL "libnorv_svc ${major} ${svc_package} (>= ${deb_version})\n")
    fail("the shlibs file of ${svc_package} reads: ${svc_shlibs}")
  endif()

  set(kit_pc)
  if(HAVE_KIT)
    set(kit_pc norv_kit)
  endif()
  list(GET DEB_PACKAGES 1 dev_package)
  list(GET DEB_PACKAGES 2 tools_package)
  tree_files(in_dev ${WORK_DIR}/debs/${dev_package})
  tree_files(in_tools ${WORK_DIR}/debs/${tools_package})
  set(dev_required usr/${INCLUDEDIR}/norv.h usr/${LIBDIR}/libnorv.so usr/${LIBDIR}/pkgconfig/norv.pc
    usr/${LIBDIR}/cmake/norv/norvConfig.cmake)
  set(tools_required usr/${BINDIR}/norvinfo usr/${MANDIR}/man1/norvinfo.1.gz)
  if(HAVE_KIT)
    list(APPEND dev_required usr/${LIBDIR}/libnorv_kit.a)
  endif()
  if(HAVE_NORVGEN)
    list(APPEND tools_required usr/${BINDIR}/norvgen)
    if(EXISTS ${SOURCE_DIR}/tools/norvgen/norvgen.1)
      list(APPEND tools_required usr/${MANDIR}/man1/norvgen.1.gz)
    endif()
  endif()
  if(HAVE_VXI11CTL)
    list(APPEND tools_required usr/${BINDIR}/vxi11ctl usr/${MANDIR}/man1/vxi11ctl.1.gz)
  endif()
  expect_files(${dev_package} in_dev ${dev_required})
  expect_files(${tools_package} in_tools ${tools_required})

  # The library in the multiarch directory, and pkg-config files that name
  # the installed prefix outright (pkg-config prints a \${pcfiledir} path
  # as it stands).
  if(NOT LIBDIR MATCHES "^lib/[a-z0-9_]+-linux-[a-z0-9_]+$")
    fail("the packages put the library into /usr/${LIBDIR}, not the multiarch directory")
  endif()
  foreach(pc norv ${kit_pc} norv_svc)
    file(STRINGS ${lib}/pkgconfig/${pc}.pc prefix_line REGEX "^prefix=")
    if(NOT prefix_line STREQUAL "prefix=/usr")
      fail("${pc}.pc of the packages reads ${prefix_line}, not prefix=/usr")
    endif()
  endforeach()

  # A host program with pkg-config alone, from the extracted root only
  # (the prefix moved there).
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_LIBDIR} ${lib}/pkgconfig)
  set(PKG_CONFIG ${PKG_CONFIG} --define-variable=prefix=${root}/usr)
  run_expect(0 ${PKG_CONFIG} --modversion norv)
  string(STRIP "${run_output}" pc_version)
  if(NOT pc_version STREQUAL VERSION)
    fail("pkg-config reports version ${pc_version}, the project is ${VERSION}")
  endif()
  # The example calls the host kit, whose module brings the library's.
  if(HAVE_KIT)
    set(module norv_kit)
  else()
    set(module norv)
  endif()
  run_expect(0 ${PKG_CONFIG} --cflags --libs ${module})
  string(STRIP "${run_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(program ${WORK_DIR}/echo_client)
  run_expect(0 ${C_COMPILER} -std=c99 -o ${program} ${SOURCE_DIR}/examples/echo_client.c ${flags})
  run_expect(0 ${READELF} -d ${program})
  if(NOT run_output MATCHES "\\(NEEDED\\)[^\n]*\\[libnorv\\.so\\.${major}\\]")
    fail("the program does not need libnorv.so.${major}:\n${run_output}")
  endif()
  run_against_server("from the packages" -- ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib} ${program})
  # The packaged norvinfo finds the packaged library by its run path.
  run_expect(0 ${root}/usr/${BINDIR}/norvinfo -h)
  if(NOT run_output MATCHES "usage: norvinfo")
    fail("the packaged norvinfo printed: ${run_output}")
  endif()
  if(HAVE_VXI11CTL)
    # vxi11ctl needs the server library: its package depends on it, and it
    # finds both libraries by its run path.
    list(GET DEB_PACKAGES 3 svc_package)
    if(NOT depends_${tools_package} MATCHES "(^|, )${svc_package} \\(= ${VERSION}-${DEB_RELEASE}\\)")
      fail("${tools_package} depends on '${depends_${tools_package}}', not on ${svc_package}")
    endif()
    run_expect(0 ${root}/usr/${BINDIR}/vxi11ctl -h)
    if(NOT run_output MATCHES "usage: vxi11ctl")
      fail("the packaged vxi11ctl printed: ${run_output}")
    endif()
  endif()
  check_cmake_package(${root}/usr)
endif()

if(server_skipped)
  message(FATAL_ERROR "${check_name}: SKIPPED the runs against the test server: ${server_skipped}; "
                      "everything else passed")
endif()
