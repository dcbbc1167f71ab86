# Builds the Java peers and gives the command line that runs a test program
# inside the network harness. Included by tests/peers and tests/integration
# (the first to include it defines the target; the variables are set in
# each including directory).

set(NORV_PEERS_DIR ${CMAKE_CURRENT_LIST_DIR})
set(NORV_PEERS_CLASSES ${CMAKE_BINARY_DIR}/tests/peers/classes)
set(NORV_REMOTETEA_JAR /usr/share/java/portmap.jar)

find_program(NORV_JAVAC javac)
find_program(NORV_JAVA java)
find_program(NORV_PYTHON3 python3)
find_program(NORV_UNSHARE unshare)
set(NORV_PEERS_AVAILABLE ON)
foreach(need NORV_JAVAC NORV_JAVA NORV_PYTHON3 NORV_UNSHARE)
  if(NOT ${need})
    set(NORV_PEERS_AVAILABLE OFF)
  endif()
endforeach()
if(NOT EXISTS ${NORV_REMOTETEA_JAR})
  set(NORV_PEERS_AVAILABLE OFF)
endif()

if(NORV_PEERS_AVAILABLE AND NOT TARGET norv_peers)
  file(GLOB_RECURSE NORV_PEERS_JAVA CONFIGURE_DEPENDS ${NORV_PEERS_DIR}/java/*.java)
  set(stamp ${CMAKE_BINARY_DIR}/tests/peers/classes.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${NORV_PEERS_CLASSES}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${NORV_PEERS_CLASSES}
    COMMAND ${NORV_JAVAC} -nowarn -encoding UTF-8 --release 11 -d ${NORV_PEERS_CLASSES}
            -cp ${NORV_REMOTETEA_JAR} ${NORV_PEERS_JAVA}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${NORV_PEERS_JAVA}
    COMMENT "Compiling the Java test peers"
    VERBATIM)
  add_custom_target(norv_peers ALL DEPENDS ${stamp})
elseif(NOT NORV_PEERS_AVAILABLE AND NOT NORV_PEERS_REPORTED)
  set(NORV_PEERS_REPORTED ON CACHE INTERNAL "")
  message(STATUS "Test peers unavailable (need javac, java, python3, unshare and ${NORV_REMOTETEA_JAR}): "
                 "integration tests are not registered")
endif()

# norv_harness_command(<out-var> <executable> [PAIR] [HARNESS <option>...]):
# the CTest command that runs the executable inside the harness (with the
# harness's further options, such as --drop-syn=ADDR:PORT or
# --forbid-port=PORT); in the Windows
# build under Wine, through the harness itself, since CTest applies the cross
# emulator only to a bare target command.
function(norv_harness_command out executable)
  cmake_parse_arguments(arg "PAIR" "" "HARNESS" ${ARGN})
  set(command ${NORV_PEERS_DIR}/netns-run --classes=${NORV_PEERS_CLASSES} ${arg_HARNESS})
  if(arg_PAIR)
    list(APPEND command --pair)
  endif()
  if(WIN32)
    list(APPEND command --wine)
  endif()
  list(APPEND command -- ${executable})
  set(${out} ${command} PARENT_SCOPE)
endfunction()

# Properties every harness test shares: exit 77 is a skip (no namespaces
# here), and the peers' ports are fixed, which each run's own namespace allows.
function(norv_harness_test_properties test label)
  set_tests_properties(${test} PROPERTIES LABELS "${label}" SKIP_RETURN_CODE 77 TIMEOUT 900)
endfunction()
