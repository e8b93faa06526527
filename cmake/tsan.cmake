# ThreadSanitizer build (-DQEL_TSAN=ON): shows any state that handles used
# on different threads share. It cannot be combined with QEL_SANITIZE.
option(QEL_TSAN "Build with ThreadSanitizer" OFF)
if(QEL_TSAN)
  if(QEL_SANITIZE)
    message(FATAL_ERROR "QEL_TSAN and QEL_SANITIZE exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
