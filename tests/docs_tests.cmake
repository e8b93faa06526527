# Tests of the documentation; included from tests/CMakeLists.txt.
# The README's C example is cut out of README.md at configure time, compiled
# against the shared library and run by docs_test.py; the tool examples of
# the README run when the tool is built.
set(QEL_README ${CMAKE_SOURCE_DIR}/README.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QEL_README})
file(READ ${QEL_README} qel_readme)
string(FIND "${qel_readme}" "```c\n" qel_c_start)
if(qel_c_start LESS 0)
  message(FATAL_ERROR "README.md has no C example (a ```c block)")
endif()
math(EXPR qel_c_start "${qel_c_start} + 5")
string(SUBSTRING "${qel_readme}" ${qel_c_start} -1 qel_c_rest)
string(FIND "${qel_c_rest}" "```" qel_c_length)
string(SUBSTRING "${qel_c_rest}" 0 ${qel_c_length} qel_c_example)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme_example.c "${qel_c_example}")

add_executable(qel_readme_example ${CMAKE_CURRENT_BINARY_DIR}/readme_example.c)
target_link_libraries(qel_readme_example PRIVATE dllqeljpegdec)
set_target_properties(qel_readme_example PROPERTIES C_STANDARD 99)

find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME readme_c_example
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/docs_test.py c-example
                 $<TARGET_FILE:qel_readme_example> ${CMAKE_SOURCE_DIR})
if(TARGET qeljpeg)
  add_test(NAME readme_tool_examples
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/docs_test.py tool-examples
                   $<TARGET_FILE:qeljpeg> ${CMAKE_SOURCE_DIR})
endif()
