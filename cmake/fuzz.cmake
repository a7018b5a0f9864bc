# brivanta_fuzz(NAME <target> SOURCES <file>... DEPS <target>...)
# A libFuzzer target, built only in the fuzz configuration (scripts/fuzz), which
# compiles everything with clang and -fsanitize=fuzzer-no-link. Elsewhere it
# does nothing, so g++ builds never see it.
include_guard(GLOBAL)

function(brivanta_fuzz)
  cmake_parse_arguments(F "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT BRIVANTA_FUZZ)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_DEPS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
endfunction()
