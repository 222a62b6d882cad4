# Test helpers: GoogleTest executables registered with CTest under a label, and libFuzzer
# targets that CTest runs for a few seconds each.

find_package(GTest REQUIRED)
include(GoogleTest)

# tunehaul_add_test(<name> [TSAN] LABEL <unit|integration|gui|e2e> SOURCES ... LIBS ...
#                   [ENVIRONMENT <var=value;...>] [ENVIRONMENT_MODIFICATION <var=op:value;...>])
# TSAN marks a test whose threads share data. The ThreadSanitizer build (TUNEHAUL_TSAN) labels
# these "tsan" (in place of their label: test discovery passes one label only) and builds them,
# and only them, with the target tsan_tests; the other tests stay unbuilt there (CTest lists them
# as NOT_BUILT, outside the label).
if(TUNEHAUL_TSAN)
  add_custom_target(tsan_tests)
endif()
function(tunehaul_add_test name)
  cmake_parse_arguments(ARG "TSAN" "LABEL;TIMEOUT;ENVIRONMENT;ENVIRONMENT_MODIFICATION"
                        "SOURCES;LIBS" ${ARGN})
  if(TUNEHAUL_FUZZ)
    return()
  endif()
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(label ${ARG_LABEL})
  add_executable(${name} ${ARG_SOURCES})
  if(TUNEHAUL_TSAN AND ARG_TSAN)
    set(label tsan)
    add_dependencies(tsan_tests ${name})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} tunehaul_test_support GTest::gtest_main
                                        GTest::gmock)
  set(properties LABELS ${label} TIMEOUT ${ARG_TIMEOUT})
  if(ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  if(ARG_ENVIRONMENT_MODIFICATION)
    list(APPEND properties ENVIRONMENT_MODIFICATION "${ARG_ENVIRONMENT_MODIFICATION}")
  endif()
  gtest_discover_tests(${name} PROPERTIES ${properties} DISCOVERY_TIMEOUT 60)
endfunction()

# tunehaul_add_fuzzer(<name> SOURCES ... LIBS ...): built only in the clang fuzz build.
set(TUNEHAUL_FUZZ_SECONDS 5 CACHE STRING "How long CTest runs each fuzz target")
if(TUNEHAUL_FUZZ)
  add_custom_target(fuzzers)  # builds every fuzz target and nothing else
endif()
function(tunehaul_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TUNEHAUL_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  file(MAKE_DIRECTORY ${corpus})
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  if(EXISTS ${seeds})
    set(seed_arg ${seeds})
  endif()
  add_test(NAME ${name}
           COMMAND ${name} -max_total_time=${TUNEHAUL_FUZZ_SECONDS} -rss_limit_mb=2048
                   -max_len=65536 -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${name}-
                   ${corpus} ${seed_arg})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
