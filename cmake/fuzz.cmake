# brivanta_fuzz(NAME <target> SOURCES <file>... DEPS <target>...)
# A libFuzzer target, built only when BRIVANTA_FUZZ is on (scripts/test turns
# it on with clang; g++ builds never see it). It links the same instrumented
# libraries the tests link. Its seed corpus is the folder fuzz/corpus beside
# the package's CMakeLists.txt; CTest replays every seed once (fuzz.<target>),
# and scripts/fuzz runs the target for a while.
# The libraries it links, directly or through others, are compiled with
# coverage (brivanta_fuzz_coverage, once every target is known); the rest of
# the build is not.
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
  # Built with the covered libraries' flags, so their precompiled header
  # serves too.
  if(BRIVANTA_LIB_PCH)
    target_precompile_headers(${F_NAME} REUSE_FROM brivanta_lib_pch_fuzz)
  endif()
  set_property(GLOBAL APPEND PROPERTY BRIVANTA_FUZZ_TARGETS ${F_NAME})
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  if(BRIVANTA_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus)
    add_test(NAME fuzz.${F_NAME}
             COMMAND ${F_NAME} -runs=0 ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus)
  elseif(BRIVANTA_TESTS)
    add_test(NAME fuzz.${F_NAME} COMMAND ${F_NAME} -runs=1000 -seed=1)
  endif()
endfunction()

# Adds coverage to every package library that some fuzz target links, after
# all targets and their links are known: walks each target's link
# libraries, and theirs in turn.
function(brivanta_fuzz_coverage)
  if(NOT BRIVANTA_FUZZ)
    return()
  endif()
  get_property(packages GLOBAL PROPERTY BRIVANTA_PACKAGE_LIBRARIES)
  get_property(pending GLOBAL PROPERTY BRIVANTA_FUZZ_TARGETS)
  set(seen "")
  while(pending)
    list(POP_FRONT pending target)
    get_target_property(type ${target} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${target} LINK_LIBRARIES)
    endif()
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(NOT TARGET "${link}" OR link IN_LIST seen)
        continue()
      endif()
      get_target_property(imported ${link} IMPORTED)
      if(NOT imported)
        list(APPEND seen ${link})
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  foreach(library IN LISTS seen)
    if(library IN_LIST packages)
      target_compile_options(${library} PRIVATE ${BRIVANTA_COVERAGE_FLAGS})
      if(BRIVANTA_LIB_PCH)
        set_property(TARGET ${library} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM brivanta_lib_pch_fuzz)
      endif()
    endif()
  endforeach()
endfunction()
