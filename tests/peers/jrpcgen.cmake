# Runs Remote Tea's interface compiler over one definition file:
#   cmake -DJAVA=... -DJAR=... -DDEFINITION=file.x -DPACKAGE=pkg -DOUTPUT=dir -P jrpcgen.cmake
# jrpcgen knows no lines starting with % (header text for C) and opens its
# input relative to the working directory even when the name is absolute,
# so it reads a copy without those lines from the output directory.
file(REMOVE_RECURSE ${OUTPUT})
file(MAKE_DIRECTORY ${OUTPUT})
get_filename_component(name ${DEFINITION} NAME)
file(READ ${DEFINITION} text)
string(REGEX REPLACE "(^|\n)%[^\n]*" "\\1" text "${text}")
file(WRITE ${OUTPUT}/${name} "${text}")
execute_process(COMMAND ${JAVA} -jar ${JAR} -p ${PACKAGE} -d . ${name}
                WORKING_DIRECTORY ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "jrpcgen failed on ${DEFINITION}")
endif()
file(REMOVE ${OUTPUT}/${name})
