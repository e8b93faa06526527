# Micro benchmark of the sequential Huffman decoder alone
# (bench/huff_core_bench.cpp, usage in its header): built with the tools,
# run by hand, not a test.
if(QEL_BUILD_TOOLS AND NOT WIN32)
  add_executable(qel_huff_core_bench ${CMAKE_CURRENT_LIST_DIR}/../bench/huff_core_bench.cpp)
  target_link_libraries(qel_huff_core_bench PRIVATE qeljpegdec_core)
  set_target_properties(qel_huff_core_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
