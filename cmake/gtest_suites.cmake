# Script of updt_gtest_suites (cmake/gtest.cmake): lists the test suites of
# `program` (under `emulator`, if set) and writes to `out` one CTest test per
# suite, with the labels `labels` (separated by commas) and `dir` as the
# working directory.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${emulator} ${program} --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot list the tests of ${program} (${rc}):\n${listing}${errors}")
endif()
string(REPLACE "," ";" labels "${labels}")
# Semicolons in the printed parameters must not split lines.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
set(suites "")
foreach(line IN LISTS lines)
  # A suite's line is "Suite." (with "  # TypeParam = ..." for typed suites);
  # its cases follow, indented.
  if(line MATCHES "^([^ ]+)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    if(suite IN_LIST suites)
      message(FATAL_ERROR "${program}: suite ${suite} listed twice")
    endif()
    list(APPEND suites "${suite}")
    string(APPEND content
      "add_test([==[${suite}]==] ${emulator} [==[${program}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES LABELS [==[${labels}]==] WORKING_DIRECTORY [==[${dir}]==])\n")
  endif()
endforeach()
if(NOT suites)
  message(FATAL_ERROR "${program} lists no test suite")
endif()
file(WRITE "${out}" "${content}")
