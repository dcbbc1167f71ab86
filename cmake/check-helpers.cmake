# Helpers of the check scripts (cmake -P) that packaging tests run. The
# including script sets check_name, which prefixes every failure.

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${check_name}: ${text}")
endfunction()

# Runs a command; fails with its output unless it exits with the status.
# The output is left in run_output.
function(run_expect status)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT "${result}" STREQUAL "${status}")
    string(JOIN " " line ${ARGN})
    fail("${line}: exit ${result}, expected ${status}\n${out}${err}")
  endif()
  set(run_output "${out}${err}" PARENT_SCOPE)
endfunction()
