# Checks the layering of the library's sources (cmake -P, the test
# unit.layers): each subsystem of src/ includes headers of itself and of
# the subsystems before it only. The one call upward by include is the
# rpcbind lookup's, which reaches client creation through its narrow header.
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
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "layers:\n  ${text}")
endif()
