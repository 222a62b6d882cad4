# Compiler settings shared by every target: warnings as errors, optional sanitizers, ccache.

option(TUNEHAUL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TUNEHAUL_TSAN "Build with ThreadSanitizer; only the tests marked TSAN are defined" OFF)

find_program(TUNEHAUL_CCACHE ccache)
if(TUNEHAUL_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${TUNEHAUL_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${TUNEHAUL_CCACHE})
endif()

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wimplicit-fallthrough
                    -Werror)
# GCC 12 reports -Wrestrict false positives inside std::basic_string's operator+ at -O2
# (GCC bug 105329), so optimised builds would fail on correct string code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict)
endif()

if(TUNEHAUL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer keeps its own shadow memory and cannot run beside AddressSanitizer.
if(TUNEHAUL_TSAN)
  if(TUNEHAUL_SANITIZE OR TUNEHAUL_FUZZ)
    message(FATAL_ERROR "TUNEHAUL_TSAN cannot be combined with TUNEHAUL_SANITIZE or TUNEHAUL_FUZZ")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(TUNEHAUL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TUNEHAUL_FUZZ needs clang (libFuzzer)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
