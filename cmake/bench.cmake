# brivanta_bench(NAME <target> SOURCES <file>... DEPS <target>...)
# A Google Benchmark program, built beside the tests (so it keeps compiling)
# into <build>/bench/ and run by hand, never by ctest:
#   cmake --build build/run --target tandrel_pase_bench && build/run/bench/tandrel_pase_bench
# Benchmarks measure speed on an optimised build; the sanitised test build
# only proves they still compile and run.
include_guard(GLOBAL)

option(BRIVANTA_BENCH "Build the benchmark programs" ON)
if(BRIVANTA_BENCH)
  find_package(benchmark QUIET)
endif()

function(brivanta_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT BRIVANTA_BENCH OR NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_DEPS} benchmark::benchmark)
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()
