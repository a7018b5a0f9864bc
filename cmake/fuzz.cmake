# brivanta_fuzz(NAME <target> SOURCES <file>... DEPS <target>...)
# A libFuzzer target, built only when BRIVANTA_FUZZ is on (scripts/test turns
# it on with clang; g++ builds never see it). It links the same instrumented
# libraries the tests link. Its seed corpus is the folder fuzz/corpus beside
# the package's CMakeLists.txt; CTest replays every seed once (fuzz.<target>),
# and scripts/fuzz runs the target for a while.
include_guard(GLOBAL)

function(brivanta_fuzz)
  cmake_parse_arguments(F "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT BRIVANTA_FUZZ)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_DEPS})
  target_compile_options(${F_NAME} PRIVATE ${BRIVANTA_COVERAGE_FLAGS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  # Built with the libraries' flags, so their precompiled header serves too.
  if(BRIVANTA_LIB_PCH)
    target_precompile_headers(${F_NAME} REUSE_FROM brivanta_lib_pch)
  endif()
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  if(BRIVANTA_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus)
    add_test(NAME fuzz.${F_NAME}
             COMMAND ${F_NAME} -runs=0 ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus)
  elseif(BRIVANTA_TESTS)
    add_test(NAME fuzz.${F_NAME} COMMAND ${F_NAME} -runs=1000 -seed=1)
  endif()
endfunction()
