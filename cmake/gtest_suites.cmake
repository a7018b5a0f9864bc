# Read by CTest before it runs anything (a test include file): adds one test
# per test source file of BRIVANTA_SUITES_PROGRAM, which runs the cases of
# that file's GoogleTest suites in one process. The suites are listed again
# only when the program (or this file) is newer than the list kept in
# BRIVANTA_SUITES_LIST.
#
# A sanitized test program takes an eighth of a second of CPU to start and to
# check for leaks at exit, so a process per suite spends more time starting
# than most suites take to run. A file's suites were written together and
# run together; the slow ones (a real peer, a child process, a fake camera)
# sit in files of their own, so the files still run in parallel. A test is
# named after its file and the suites in it ("internal/ui/store_test.cpp:
# UiRecord UiCode UiStoreTest"), so `ctest -R UiStoreTest` still picks it.
# A suite whose cases are spread over files of several packages is split
# between their tests, by case.
if(NOT EXISTS "${BRIVANTA_SUITES_PROGRAM}")
  add_test("${BRIVANTA_SUITES_NAME}_NOT_BUILT" "${BRIVANTA_SUITES_PROGRAM}")
  return()
endif()
if(NOT EXISTS "${BRIVANTA_SUITES_LIST}" OR "${BRIVANTA_SUITES_PROGRAM}" IS_NEWER_THAN "${BRIVANTA_SUITES_LIST}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${BRIVANTA_SUITES_LIST}")
  # The JSON listing names the file of every case.
  set(listing "${BRIVANTA_SUITES_LIST}.json")
  file(REMOVE "${listing}")
  execute_process(COMMAND "${BRIVANTA_SUITES_PROGRAM}" --gtest_list_tests "--gtest_output=json:${listing}"
                  OUTPUT_VARIABLE listed ERROR_VARIABLE listed RESULT_VARIABLE status TIMEOUT 120)
  if(NOT status EQUAL 0 OR NOT EXISTS "${listing}")
    message(FATAL_ERROR "${BRIVANTA_SUITES_PROGRAM} --gtest_list_tests failed (${status}):\n${listed}")
  endif()
  file(READ "${listing}" doc)
  file(REMOVE "${listing}")

  # Per suite, its cases by file; per file (named from the checkout, which
  # holds this file), its suites in the order listed.
  get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
  set(files "")
  string(JSON suite_count LENGTH "${doc}" testsuites)
  if(suite_count GREATER 0)
    math(EXPR last_suite "${suite_count} - 1")
    foreach(i RANGE ${last_suite})
      string(JSON suite GET "${doc}" testsuites ${i})
      string(JSON suite_name GET "${suite}" name)
      if(suite_name MATCHES "^DISABLED_" OR suite_name MATCHES "/DISABLED_")
        continue()
      endif()
      string(MD5 suite_id "${suite_name}")
      set(suite_files_${suite_id} "")
      string(JSON case_count LENGTH "${suite}" testsuite)
      math(EXPR last_case "${case_count} - 1")
      foreach(j RANGE ${last_case})
        string(JSON case_name GET "${suite}" testsuite ${j} name)
        if(case_name MATCHES "^DISABLED_")
          continue()
        endif()
        string(JSON file GET "${suite}" testsuite ${j} file)
        cmake_path(IS_PREFIX root "${file}" NORMALIZE inside)
        if(inside)
          file(RELATIVE_PATH file "${root}" "${file}")
        endif()
        string(MD5 file_id "${file}")
        list(FIND files ${file_id} known)
        if(known EQUAL -1)
          list(APPEND files ${file_id})
          set(file_name_${file_id} "${file}")
          set(file_suites_${file_id} "")
        endif()
        list(FIND suite_files_${suite_id} ${file_id} known)
        if(known EQUAL -1)
          list(APPEND suite_files_${suite_id} ${file_id})
          list(APPEND file_suites_${file_id} "${suite_name}")
        endif()
        list(APPEND cases_${suite_id}_${file_id} "${case_name}")
      endforeach()
    endforeach()
  endif()

  set(content "")
  foreach(file_id IN LISTS files)
    set(filter "")
    foreach(suite_name IN LISTS file_suites_${file_id})
      string(MD5 suite_id "${suite_name}")
      list(LENGTH suite_files_${suite_id} spread)
      if(spread EQUAL 1)
        list(APPEND filter "${suite_name}.*")
      else()
        foreach(case_name IN LISTS cases_${suite_id}_${file_id})
          list(APPEND filter "${suite_name}.${case_name}")
        endforeach()
      endif()
    endforeach()
    list(JOIN filter ":" filter)
    list(JOIN file_suites_${file_id} " " suites)
    set(name "${file_name_${file_id}}: ${suites}")
    string(APPEND content "add_test([==[${name}]==] [==[${BRIVANTA_SUITES_PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n")
    string(APPEND content "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${BRIVANTA_SUITES_DIR}]==])\n")
    # A file that says so runs with no other test beside it: its peers' own
    # timers (a browser's, an ICE agent's) don't stretch with a loaded
    # machine the way the program's waits do.
    set(source "${root}/${file_name_${file_id}}")
    if(EXISTS "${source}")
      file(STRINGS "${source}" alone REGEX "^// Runs alone under CTest:" LIMIT_COUNT 1)
      if(alone)
        string(APPEND content "set_tests_properties([==[${name}]==] PROPERTIES RUN_SERIAL TRUE)\n")
      endif()
    endif()
  endforeach()
  file(WRITE "${BRIVANTA_SUITES_LIST}" "${content}")
endif()
include("${BRIVANTA_SUITES_LIST}")
