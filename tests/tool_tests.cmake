# Tests of the qeljpeg command-line tool; included from tests/CMakeLists.txt.
# Needs the tool target (not built for Windows or without QEL_BUILD_TOOLS).
if(TARGET qeljpeg)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME qeljpeg_tool
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tool_test.py
                   $<TARGET_FILE:qeljpeg> ${CMAKE_CURRENT_SOURCE_DIR}/data)
  set_tests_properties(qeljpeg_tool PROPERTIES TIMEOUT 300)
endif()
