# norv_generate(<target> <file.x>... [SERVER] [OUTPUT_DIR dir] [INCLUDE_DIRS dir...])
#
# Runs norvgen on each definition file at build time and adds the generated
# filters and client stubs (file_xdr.c, file_clnt.c) to the target, with the
# directory of the generated headers (file.h) on its include path. The target
# links the kit (norv::kit, or norv_kit inside the library's tree) itself.
# With SERVER norvgen runs with -s and the server dispatches (file_svc.c) are
# added too; the target then also links the server library (norv::svc, or
# norv_svc inside the library's tree).
#
# The norvgen that runs is NORVGEN_EXECUTABLE when set (the installed CMake
# package sets it to its own norvgen; set it yourself when cross compiling
# against an installed package: a norvgen built for the build host).
# Inside the library's tree it is the norvgen target of the build; a cross
# build (whose norvgen.exe cannot run on the build host) uses
# NORVGEN_HOST_EXECUTABLE, or else builds a host norvgen from
# tools/norvgen with ExternalProject.
include_guard(GLOBAL)

set(NORVGEN_HOST_EXECUTABLE "" CACHE FILEPATH
    "norvgen for the build host, used by cross builds of the library's tree")

# Stops the configuration when the norvgen about to be used does not run on
# this machine: the norvgen.exe of the Windows archive, found by the
# package on a cross build, would otherwise fail only at build time, with
# the shell's message about its bytes. The answer is cached per path.
function(_norvgen_check_runs executable)
  string(MAKE_C_IDENTIFIER "${executable}" key)
  if(DEFINED CACHE{_NORVGEN_RUNS_${key}})
    set(runs ${_NORVGEN_RUNS_${key}})
  else()
    execute_process(COMMAND ${executable} -h RESULT_VARIABLE result OUTPUT_VARIABLE out
      ERROR_VARIABLE out)
    if(result STREQUAL "0" AND out MATCHES "usage: norvgen")
      set(runs ON)
    else()
      set(runs OFF)
    endif()
    if(runs)
      set(_NORVGEN_RUNS_${key} ${runs} CACHE INTERNAL "")
    endif()
  endif()
  if(NOT runs)
    if(CMAKE_CROSSCOMPILING)
      set(why "this is a cross build, and that norvgen is built for the target, not for this build host")
    else()
      set(why "it does not run here")
    endif()
    message(FATAL_ERROR "norv_generate: cannot run ${executable}: ${why}. "
      "Set NORVGEN_EXECUTABLE to a norvgen built for this machine, for example "
      "cmake -DNORVGEN_EXECUTABLE=/usr/bin/norvgen ... (the Linux packages' norvgen "
      "generates the same code for every platform).")
  endif()
endfunction()

function(_norvgen_command out_executable out_depends)
  if(NORVGEN_EXECUTABLE)
    _norvgen_check_runs(${NORVGEN_EXECUTABLE})
    set(${out_executable} ${NORVGEN_EXECUTABLE} PARENT_SCOPE)
    set(${out_depends} ${NORVGEN_EXECUTABLE} PARENT_SCOPE)
  elseif(NORVGEN_FROM_PACKAGE)
    message(FATAL_ERROR "norv_generate: no norvgen found in the norv package; "
                        "set NORVGEN_EXECUTABLE to a norvgen that runs on this machine")
  elseif(NOT CMAKE_CROSSCOMPILING)
    set(${out_executable} $<TARGET_FILE:norvgen> PARENT_SCOPE)
    set(${out_depends} norvgen PARENT_SCOPE)
  elseif(NORVGEN_HOST_EXECUTABLE)
    set(${out_executable} ${NORVGEN_HOST_EXECUTABLE} PARENT_SCOPE)
    set(${out_depends} ${NORVGEN_HOST_EXECUTABLE} PARENT_SCOPE)
  else()
    set(host_dir ${CMAKE_BINARY_DIR}/norvgen-host)
    if(NOT TARGET norvgen_host)
      include(ExternalProject)
      # The host's own compiler and no toolchain file: a program for this machine.
      ExternalProject_Add(norvgen_host
        SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools/norvgen
        BINARY_DIR ${host_dir}
        CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=c++
        INSTALL_COMMAND ""
        BUILD_BYPRODUCTS ${host_dir}/norvgen
        BUILD_ALWAYS ON)
    endif()
    set(${out_executable} ${host_dir}/norvgen PARENT_SCOPE)
    set(${out_depends} norvgen_host PARENT_SCOPE)
  endif()
endfunction()

function(norv_generate target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SERVER" "OUTPUT_DIR" "INCLUDE_DIRS")
  if(NOT arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "norv_generate(${target}): no .x file given")
  endif()
  set(out_dir ${arg_OUTPUT_DIR})
  if(NOT out_dir)
    set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/norvgen/${target})
  endif()
  _norvgen_command(norvgen depends)
  set(include_flags)
  foreach(dir ${arg_INCLUDE_DIRS})
    get_filename_component(dir ${dir} ABSOLUTE)
    list(APPEND include_flags -I ${dir})
  endforeach()
  file(MAKE_DIRECTORY ${out_dir})
  foreach(file ${arg_UNPARSED_ARGUMENTS})
    get_filename_component(file ${file} ABSOLUTE)
    get_filename_component(stem ${file} NAME_WE)
    set(outputs ${out_dir}/${stem}.h ${out_dir}/${stem}_xdr.c ${out_dir}/${stem}_clnt.c)
    set(server_flag)
    if(arg_SERVER)
      list(APPEND outputs ${out_dir}/${stem}_svc.c)
      set(server_flag -s)
    endif()
    add_custom_command(OUTPUT ${outputs}
      COMMAND ${norvgen} ${server_flag} -o ${out_dir} ${include_flags} ${file}
      DEPENDS ${file} ${depends}
      COMMENT "norvgen ${stem}.x"
      VERBATIM)
    target_sources(${target} PRIVATE ${outputs})
  endforeach()
  target_include_directories(${target} PRIVATE ${out_dir})
endfunction()
