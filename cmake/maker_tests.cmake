# What a maker's CMakeLists.txt adds for its end-to-end tests, both only in
# a build with tests:
#
# brivanta_fake_program(NAME <program> SOURCE <file> DEPS <target>...)
#   A fake device as a program of its own, in build/.../tests beside the test
#   programs, for the scripts that run it in a network namespace.
#
# brivanta_script_test(NAME <test> SCRIPT <path below tests/> LABEL <label>
#                      [ARGS <argument>...])
#   A test that runs the script with brivanta-server, a folder of its own in
#   the build tree (the test's name with "_" made "-") and ARGS. It skips
#   (77) where a tool it needs is missing, may take 5 minutes and is costly,
#   so CTest starts it early.
function(brivanta_fake_program)
  cmake_parse_arguments(F "" "NAME;SOURCE" "DEPS" ${ARGN})
  if(NOT BRIVANTA_TESTS)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCE})
  target_link_libraries(${F_NAME} PRIVATE ${F_DEPS})
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
endfunction()

function(brivanta_script_test)
  cmake_parse_arguments(T "" "NAME;SCRIPT;LABEL" "ARGS" ${ARGN})
  if(NOT BRIVANTA_TESTS)
    return()
  endif()
  string(REPLACE "_" "-" dir "${T_NAME}")
  add_test(NAME ${T_NAME}
           COMMAND ${PROJECT_SOURCE_DIR}/tests/${T_SCRIPT} $<TARGET_FILE:brivanta-server>
                   ${CMAKE_CURRENT_BINARY_DIR}/${dir} ${T_ARGS})
  set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} SKIP_RETURN_CODE 77 TIMEOUT 300 COST 1000)
endfunction()
