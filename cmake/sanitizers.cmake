# VARNELO_SANITIZE=ON builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; the test suite runs clean in that build.
option(VARNELO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(VARNELO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
