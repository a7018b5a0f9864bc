# brivanta_package(NAME <target>
#                  [SOURCES <file>...]      the library; none makes a header-only one
#                  [DEPS <target>...]       what the library links, publicly
#                  [TESTS <file>...]        GoogleTest files, compiled into <target>_test
#                  [TEST_DEPS <target>...]) what only the tests link
# Headers are included from the repository root: #include "tandrel/tlv/reader.h".
# Tests find their fixtures beside them: std::filesystem::path(__FILE__).parent_path() / "testdata".
#
# <target>_test is an object library: a package's tests are compiled once and
# linked into the one test program of their layer (platform_tests,
# tandrel_tests, pellow_tests, internal_tests, cmd_tests), made by
# brivanta_test_programs() once every package is known. Linking a few large
# programs instead of one per package is most of what a sanitized build costs.
# CTest lists each test source file as one test of its suites
# (cmake/gtest_suites.cmake), named after the file and its suites, so
# `ctest -R Suite` runs the file that holds it; a single case runs with the
# program's own --gtest_filter=Suite.Case.
# Compile definitions and dependencies for a package's tests go on
# <target>_test as before.
function(brivanta_package)
  cmake_parse_arguments(P "" "NAME" "SOURCES;DEPS;TESTS;TEST_DEPS" ${ARGN})
  if(NOT P_NAME)
    message(FATAL_ERROR "brivanta_package needs NAME")
  endif()
  if(P_SOURCES)
    add_library(${P_NAME} STATIC ${P_SOURCES})
    target_include_directories(${P_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${P_NAME} PUBLIC ${P_DEPS})
    set_property(GLOBAL APPEND PROPERTY BRIVANTA_PACKAGE_LIBRARIES ${P_NAME})
    if(BRIVANTA_LIB_PCH)
      target_precompile_headers(${P_NAME} REUSE_FROM brivanta_lib_pch)
    endif()
  else()
    add_library(${P_NAME} INTERFACE)
    target_include_directories(${P_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${P_NAME} INTERFACE ${P_DEPS})
  endif()
  if(P_TESTS AND BRIVANTA_TESTS)
    add_library(${P_NAME}_test OBJECT ${P_TESTS})
    target_link_libraries(${P_NAME}_test PUBLIC ${P_NAME} ${P_TEST_DEPS} GTest::gmock GTest::gtest)
    target_precompile_headers(${P_NAME}_test REUSE_FROM brivanta_test_pch)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "/.*" "" layer "${rel}")
    set_property(GLOBAL APPEND PROPERTY BRIVANTA_TEST_LAYERS ${layer})
    set_property(GLOBAL APPEND PROPERTY BRIVANTA_TESTS_${layer} ${P_NAME}_test)
  endif()
endfunction()

# One test program per layer, linking the test objects of its packages.
function(brivanta_test_programs)
  get_property(layers GLOBAL PROPERTY BRIVANTA_TEST_LAYERS)
  list(REMOVE_DUPLICATES layers)
  foreach(layer IN LISTS layers)
    get_property(objects GLOBAL PROPERTY BRIVANTA_TESTS_${layer})
    set(program ${layer}_tests)
    add_executable(${program} $<TARGET_OBJECTS:brivanta_test_pch> ${BRIVANTA_TEST_PCH_CODE})
    target_link_libraries(${program} PRIVATE ${objects} GTest::gmock GTest::gtest)
    target_precompile_headers(${program} REUSE_FROM brivanta_test_pch)
    # Every test source file runs in a process of its own, so start-up is
    # paid once per file: a position-dependent program has no relocations to
    # apply, which takes about a third off a sanitized start.
    target_link_options(${program} PRIVATE -no-pie)
    if(BRIVANTA_TEST_PCH_CODE)
      target_link_options(${program} PRIVATE LINKER:--gc-sections)
    endif()
    set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${program}_include.cmake)
    file(GENERATE OUTPUT ${include_file} CONTENT
"set(BRIVANTA_SUITES_NAME [==[${program}]==])
set(BRIVANTA_SUITES_PROGRAM [==[$<TARGET_FILE:${program}>]==])
set(BRIVANTA_SUITES_LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${program}_suites.cmake]==])
set(BRIVANTA_SUITES_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/gtest_suites.cmake]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  endforeach()
endfunction()
