# Installation of the shared library for hosts: the library with its
# versioned SONAME, the public header, a CMake package
# (find_package(dllqeljpegdec CONFIG) -> dllqeljpegdec::dllqeljpegdec) and a
# pkg-config file. Both descriptions locate the tree relative to themselves,
# so `cmake --install build --prefix P` works for any P.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QEL_PACKAGE dllqeljpegdec)
set(QEL_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${QEL_PACKAGE})

if(NOT WIN32)
  # libdllqeljpegdec.so -> .so.4 -> .so.4.0.0
  set_target_properties(dllqeljpegdec PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endif()
# Users see the public header's folder: the source folder here, the
# installed include folder in the package.
set_property(TARGET dllqeljpegdec PROPERTY INTERFACE_INCLUDE_DIRECTORIES
  $<BUILD_INTERFACE:${QEL_PUBLIC_INCLUDE}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS dllqeljpegdec EXPORT ${QEL_PACKAGE}Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${QEL_PUBLIC_INCLUDE}/qeljpegdec.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT ${QEL_PACKAGE}Targets NAMESPACE ${QEL_PACKAGE}::
  FILE ${QEL_PACKAGE}Targets.cmake DESTINATION ${QEL_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/${QEL_PACKAGE}Config.cmake.in
  ${CMAKE_BINARY_DIR}/${QEL_PACKAGE}Config.cmake
  INSTALL_DESTINATION ${QEL_CMAKE_PACKAGE_DIR})
# The interface changes only with the major number.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/${QEL_PACKAGE}ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/${QEL_PACKAGE}Config.cmake
              ${CMAKE_BINARY_DIR}/${QEL_PACKAGE}ConfigVersion.cmake
        DESTINATION ${QEL_CMAKE_PACKAGE_DIR})

# pkg-config: the prefix is found from the .pc file's own folder.
set(QEL_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(QEL_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(QEL_PC_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
  set(QEL_PC_INCLUDEDIR ${CMAKE_INSTALL_FULL_INCLUDEDIR})
else()
  file(RELATIVE_PATH qel_pc_up /${QEL_PC_DIR} /)
  string(REGEX REPLACE "/$" "" qel_pc_up "${qel_pc_up}")
  set(QEL_PC_PREFIX "\${pcfiledir}/${qel_pc_up}")
  set(QEL_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(QEL_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/${QEL_PACKAGE}.pc.in ${CMAKE_BINARY_DIR}/${QEL_PACKAGE}.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${QEL_PACKAGE}.pc DESTINATION ${QEL_PC_DIR})

# A C host built against the installed tree, through the CMake package and
# through pkg-config, must decode a stream to the tool's planes.
if(QEL_BUILD_TESTS AND NOT WIN32 AND TARGET qeljpeg)
  set(qel_host_flags ${CMAKE_C_FLAGS})
  if(QEL_SANITIZE)
    string(APPEND qel_host_flags " -fsanitize=address,undefined")
  endif()
  add_test(NAME installed_package
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/install_check.sh
            ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR} $<TARGET_FILE:qeljpeg>
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/data/p420_200x120.jpg)
  set_tests_properties(installed_package PROPERTIES TIMEOUT 300
    ENVIRONMENT "CC=${CMAKE_C_COMPILER};QEL_HOST_CFLAGS=${qel_host_flags};QEL_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE};QEL_LIB_VERSION=${PROJECT_VERSION}")
endif()
