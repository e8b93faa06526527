# The library version comes from the public header alone:
# JPEG_DEC_LIB_VERSION 0xMMmmpppp is major MM, minor mm, patch pppp.
# Included before project() so that the project, the shared library's
# SONAME and the installed package all carry this one number.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../include/qeljpegdec.h qel_version_line
     REGEX "^#define[ \t]+JPEG_DEC_LIB_VERSION[ \t]+0x[0-9A-Fa-f]+")
if(NOT qel_version_line MATCHES "0x([0-9A-Fa-f]+)")
  message(FATAL_ERROR "no JPEG_DEC_LIB_VERSION in include/qeljpegdec.h")
endif()
math(EXPR qel_version_number "0x${CMAKE_MATCH_1}")
math(EXPR qel_version_major "(${qel_version_number} >> 24) & 0xFF")
math(EXPR qel_version_minor "(${qel_version_number} >> 16) & 0xFF")
math(EXPR qel_version_patch "${qel_version_number} & 0xFFFF")
set(QEL_LIB_VERSION ${qel_version_major}.${qel_version_minor}.${qel_version_patch})
unset(qel_version_line)
unset(qel_version_number)
