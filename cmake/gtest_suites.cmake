# Script of updt_gtest_suites (cmake/gtest.cmake): lists the test suites of
# `program` (under `emulator`, if set) and writes to `out` one CTest test per
# suite, with the labels `labels` (separated by commas) and `dir` as the
# working directory. Under the emulator, where each start of the program costs
# about half a second of CPU, one test runs consecutive suites of at least
# `kCasesPerStart` cases in all instead, named <program>.part<k>.
cmake_minimum_required(VERSION 3.25)
set(kCasesPerStart 50)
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

# Adds the test NAME that runs the cases FILTER selects.
macro(add_one name filter)
  string(APPEND content
    "add_test([==[${name}]==] ${emulator} [==[${program}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${labels}]==] WORKING_DIRECTORY [==[${dir}]==])\n")
endmacro()

set(part 0)
set(part_filter "")
set(part_cases 0)
macro(end_part)
  if(part_filter)
    math(EXPR part "${part} + 1")
    get_filename_component(name "${program}" NAME)
    add_one("${name}.part${part}" "${part_filter}")
    set(part_filter "")
    set(part_cases 0)
  endif()
endmacro()

set(suite "")
foreach(line IN LISTS lines)
  # A suite's line is "Suite." (with "  # TypeParam = ..." for typed suites);
  # its cases follow, indented.
  if(line MATCHES "^([^ ]+)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    if(suite IN_LIST suites)
      message(FATAL_ERROR "${program}: suite ${suite} listed twice")
    endif()
    list(APPEND suites "${suite}")
    if(emulator)
      if(part_cases GREATER_EQUAL kCasesPerStart)
        end_part()
      endif()
      if(part_filter)
        string(APPEND part_filter ":")
      endif()
      string(APPEND part_filter "${suite}.*")
    else()
      add_one("${suite}" "${suite}.*")
    endif()
  elseif(line MATCHES "^  [^ ]" AND emulator)
    math(EXPR part_cases "${part_cases} + 1")
  endif()
endforeach()
end_part()
if(NOT suites)
  message(FATAL_ERROR "${program} lists no test suite")
endif()
file(WRITE "${out}" "${content}")
