# brivanta_package(NAME <target>
#                  [SOURCES <file>...]      the library; none makes a header-only one
#                  [DEPS <target>...]       what the library links, publicly
#                  [TESTS <file>...]        GoogleTest files, built into <target>_test
#                  [TEST_DEPS <target>...]  what only the tests link
#                  [TEST_LABELS <label>...])
# Headers are included from the repository root: #include "tandrel/tlv/reader.h".
# Tests find their fixtures beside them: std::filesystem::path(__FILE__).parent_path() / "testdata".
function(brivanta_package)
  cmake_parse_arguments(P "" "NAME" "SOURCES;DEPS;TESTS;TEST_DEPS;TEST_LABELS" ${ARGN})
  if(NOT P_NAME)
    message(FATAL_ERROR "brivanta_package needs NAME")
  endif()
  if(P_SOURCES)
    add_library(${P_NAME} STATIC ${P_SOURCES})
    target_include_directories(${P_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${P_NAME} PUBLIC ${P_DEPS})
  else()
    add_library(${P_NAME} INTERFACE)
    target_include_directories(${P_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${P_NAME} INTERFACE ${P_DEPS})
  endif()
  if(P_TESTS AND BRIVANTA_TESTS)
    add_executable(${P_NAME}_test ${P_TESTS})
    target_link_libraries(${P_NAME}_test PRIVATE ${P_NAME} ${P_TEST_DEPS}
                          GTest::gmock_main GTest::gmock GTest::gtest)
    target_precompile_headers(${P_NAME}_test REUSE_FROM brivanta_test_pch)
    gtest_discover_tests(${P_NAME}_test DISCOVERY_MODE PRE_TEST
                         PROPERTIES LABELS "${P_TEST_LABELS}")
  endif()
endfunction()
