# Checks the layering of the sources (cmake -P, the test unit.layers): each
# subsystem of src/ includes headers of itself and of the subsystems before
# it only. The one call upward by include is the rpcbind lookup's, which
# reaches client creation through its narrow header.
#
# The host kit is built outside the library from the public headers: its
# sources include those, their own headers and the cores in common/ (as
# common/...), never a header of src/. The cores in common/ are compiled
# into both faces and ship with the kit, so they include the public
# headers and each other only.
# Variables: SOURCE_DIR.
cmake_minimum_required(VERSION 3.25)
set(layers frame xdr rpc transport client svc)
set(allowed "transport/rpcb_lookup.cpp -> client/transport_create.h")

set(faults)
foreach(layer ${layers})
  list(FIND layers ${layer} rank)
  file(GLOB files RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/${layer}/*.cpp ${SOURCE_DIR}/src/${layer}/*.h)
  foreach(file ${files})
    file(STRINGS ${SOURCE_DIR}/src/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"]*\"([a-z_]+)/([^\"]*)\".*$" "\\1;\\2" target "${line}")
      list(GET target 0 target_layer)
      list(GET target 1 header)
      list(FIND layers ${target_layer} target_rank)
      if(target_rank GREATER rank AND NOT "${file} -> ${target_layer}/${header}" IN_LIST allowed)
        list(APPEND faults "${file} includes ${target_layer}/${header}, a layer above ${layer}")
      endif()
    endforeach()
  endforeach()
endforeach()
# The quoted includes of each file in folder, checked against what the
# folder may include: files beside it, the public headers, and the files of
# the folders in shared (named with their folder).
function(check_quoted_includes folder shared)
  file(GLOB public RELATIVE ${SOURCE_DIR}/include ${SOURCE_DIR}/include/*.h)
  file(GLOB own RELATIVE ${SOURCE_DIR}/${folder} ${SOURCE_DIR}/${folder}/*.h
       ${SOURCE_DIR}/${folder}/*.c)
  set(allowed_names ${public} ${own})
  foreach(other ${shared})
    file(GLOB others RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${other}/*.h)
    list(APPEND allowed_names ${others})
  endforeach()
  file(GLOB files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.c ${SOURCE_DIR}/${folder}/*.h)
  foreach(file ${files})
    file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
      if(NOT header IN_LIST allowed_names)
        list(APPEND faults "${file} includes \"${header}\", which ${folder}/ may not include")
      endif()
    endforeach()
    # A system-style include that names a file of the tree is one too.
    file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*<")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^<]*<([^>]*)>.*$" "\\1" header "${line}")
      if(EXISTS ${SOURCE_DIR}/${header} OR EXISTS ${SOURCE_DIR}/src/${header})
        list(APPEND faults "${file} includes <${header}>, which ${folder}/ may not include")
      endif()
    endforeach()
  endforeach()
  set(faults ${faults} PARENT_SCOPE)
endfunction()
check_quoted_includes(kit common)
check_quoted_includes(common "")

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "layers:\n  ${text}")
endif()
