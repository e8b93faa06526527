# Windows hosts that scripts/ci_wine.sh runs under Wine on the fixture set:
# wine_host.exe is built against the DLL (its import library); the second
# links the same core objects statically, because limiting the processor
# features of a handle is an internal seam the DLL does not export.
if(NOT WIN32)
  return()
endif()

set(qel_wine_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests/wine)
set(qel_wine_sources ${qel_wine_dir}/wine_host.c ${CMAKE_CURRENT_SOURCE_DIR}/tools/md5.c)

add_executable(qel_wine_host ${qel_wine_sources})
target_link_libraries(qel_wine_host PRIVATE dllqeljpegdec)
target_include_directories(qel_wine_host PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tools)
set_target_properties(qel_wine_host PROPERTIES C_STANDARD 99 OUTPUT_NAME wine_host)
# No MinGW runtime DLL beside the host: only the decoder's and the system's.
target_link_options(qel_wine_host PRIVATE -static-libgcc)

add_executable(qel_wine_host_cpu ${qel_wine_sources} ${qel_wine_dir}/cpu_limit.cpp)
target_compile_definitions(qel_wine_host_cpu PRIVATE QEL_WINE_CPU_LIMIT)
target_include_directories(qel_wine_host_cpu PRIVATE ${qel_wine_dir} ${CMAKE_CURRENT_SOURCE_DIR}/tools ${QEL_CORE_INCLUDE})
target_compile_options(qel_wine_host_cpu PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${QEL_CORE_FLAGS}>)
target_link_libraries(qel_wine_host_cpu PRIVATE qeljpegdec_core)
set_target_properties(qel_wine_host_cpu PROPERTIES C_STANDARD 99 OUTPUT_NAME wine_host_cpu)
target_link_options(qel_wine_host_cpu PRIVATE -static)
