# The sources of norvgen's stages, shared by the program (CMakeLists.txt
# here) and its fuzz target (fuzz/CMakeLists.txt).
set(NORVGEN_COMPILER_SOURCES)
foreach(file lexer preprocessor parser checker c_names c_mapping emit_header emit_filters emit_stubs emit_svc
             compile output_file)
  list(APPEND NORVGEN_COMPILER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/${file}.cpp)
endforeach()
