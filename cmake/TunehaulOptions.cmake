# Compiler settings shared by every target: warnings as errors, optional sanitizers, ccache.

option(TUNEHAUL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

find_program(TUNEHAUL_CCACHE ccache)
if(TUNEHAUL_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${TUNEHAUL_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${TUNEHAUL_CCACHE})
endif()

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wimplicit-fallthrough
                    -Werror)

if(TUNEHAUL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(TUNEHAUL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TUNEHAUL_FUZZ needs clang (libFuzzer)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
