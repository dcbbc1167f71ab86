# The sources of norvgen's stages, shared by the program (CMakeLists.txt
# here) and its fuzz target (fuzz/CMakeLists.txt).
set(NORVGEN_COMPILER_SOURCES)
foreach(file lexer preprocessor parser checker c_names c_mapping emit_header emit_filters emit_stubs emit_svc
             compile output_file)
  list(APPEND NORVGEN_COMPILER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/${file}.cpp)
endforeach()

# The names of the system headers that generated code meets (a checked list,
# tools/norvgen/system_names.py), as a table compiled into norvgen.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/system_names.txt)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/system_names.txt norvgen_system_names)
list(LENGTH norvgen_system_names norvgen_system_name_count)
list(TRANSFORM norvgen_system_names PREPEND "    \"")
list(TRANSFORM norvgen_system_names APPEND "\",")
list(JOIN norvgen_system_names "\n" norvgen_system_names)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/norvgen_system_names.cpp CONTENT
"// Generated from tools/norvgen/system_names.txt at configuration; do not edit.
#include <cstddef>
namespace norvgen {
extern const char *const system_names[];
extern const std::size_t system_name_count;
const char *const system_names[] = {
@norvgen_system_names@
};
const std::size_t system_name_count = @norvgen_system_name_count@;
}  // namespace norvgen
" @ONLY)
list(APPEND NORVGEN_COMPILER_SOURCES ${CMAKE_CURRENT_BINARY_DIR}/norvgen_system_names.cpp)
