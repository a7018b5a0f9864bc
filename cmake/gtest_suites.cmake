# Read by CTest before it runs anything (a test include file): adds one test
# per GoogleTest suite of BRIVANTA_SUITES_PROGRAM, which runs that suite's
# cases in one process. The suites are listed again only when the program is
# newer than the list kept in BRIVANTA_SUITES_LIST.
#
# A sanitized test program takes about half a second to start and to check
# for leaks at exit, so a process per case would spend more time starting
# than testing; a process per suite keeps the cases of one suite together,
# and the suites still run in parallel.
if(NOT EXISTS "${BRIVANTA_SUITES_PROGRAM}")
  add_test("${BRIVANTA_SUITES_NAME}_NOT_BUILT" "${BRIVANTA_SUITES_PROGRAM}")
  return()
endif()
if(NOT EXISTS "${BRIVANTA_SUITES_LIST}" OR "${BRIVANTA_SUITES_PROGRAM}" IS_NEWER_THAN "${BRIVANTA_SUITES_LIST}")
  execute_process(COMMAND "${BRIVANTA_SUITES_PROGRAM}" --gtest_list_tests
                  OUTPUT_VARIABLE listed RESULT_VARIABLE status TIMEOUT 120)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${BRIVANTA_SUITES_PROGRAM} --gtest_list_tests failed (${status}):\n${listed}")
  endif()
  # A suite's line starts at the margin ("Suite." or "Prefix/Suite.  # TypeParam = ..."),
  # its cases are indented under it.
  string(REGEX MATCHALL "(^|\n)[^ \n#]+\\." suites "${listed}")
  set(content "")
  foreach(suite IN LISTS suites)
    string(STRIP "${suite}" suite)
    string(REGEX REPLACE "\\.$" "" suite "${suite}")
    if(suite MATCHES "^DISABLED_" OR suite MATCHES "/DISABLED_")
      continue()
    endif()
    string(APPEND content "add_test([==[${suite}]==] [==[${BRIVANTA_SUITES_PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n")
    string(APPEND content "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${BRIVANTA_SUITES_DIR}]==])\n")
  endforeach()
  file(WRITE "${BRIVANTA_SUITES_LIST}" "${content}")
endif()
include("${BRIVANTA_SUITES_LIST}")
