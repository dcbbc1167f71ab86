# Runs norvgen over one definition, with the server skeletons (-s), and
# compiles what it wrote with every warning turned into an error, as C99
# and as C++:
#   cmake -DNORVGEN=cmd -DDEFINITION=file.x -DOUTPUT=dir -DCOMPILERS="cc;c++"
#         -DINCLUDES="dir;..." -P compile_clean.cmake
# NORVGEN may be a list (a program run through an emulator). The run fails
# when norvgen writes anything to standard error, or a compiler warns.
file(REMOVE_RECURSE ${OUTPUT})
file(MAKE_DIRECTORY ${OUTPUT})
execute_process(COMMAND ${NORVGEN} -s -o ${OUTPUT} ${DEFINITION}
                RESULT_VARIABLE status ERROR_VARIABLE errors OUTPUT_QUIET)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
  message(FATAL_ERROR "norvgen on ${DEFINITION}: status ${status}\n${errors}")
endif()
get_filename_component(stem ${DEFINITION} NAME_WE)
set(flags -Wall -Wextra -pedantic -Werror -fsyntax-only)
foreach(dir ${INCLUDES})
  list(APPEND flags -I${dir})
endforeach()
list(APPEND flags -I${OUTPUT})
set(failed "")
foreach(compiler ${COMPILERS})
  foreach(language c c++)
    if(language STREQUAL "c")
      set(standard -std=c99)
    else()
      set(standard -std=c++17)
    endif()
    foreach(source ${stem}.h ${stem}_xdr.c ${stem}_clnt.c ${stem}_svc.c)
      execute_process(COMMAND ${compiler} -x ${language} ${standard} ${flags} ${OUTPUT}/${source}
                      RESULT_VARIABLE status ERROR_VARIABLE errors OUTPUT_QUIET)
      if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
        string(APPEND failed "${compiler} -x ${language} ${source}:\n${errors}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(NOT failed STREQUAL "")
  message(FATAL_ERROR "${failed}")
endif()
message(STATUS "${stem}: norvgen and ${COMPILERS} are silent")
