# GoogleTest, built once in each configuration. gtest_target matches the
# program's architecture (the unit tests): built from Debian's sources with the
# configuration's own flags. gtest_native serves the host (the test bed driver
# runs natively): the same library where the configuration is native; in the
# i386 configuration, Debian's own build of it (native, no sanitizer, the same
# version as the sources). Both bring the tests' own main()
# (tests/runner/main.cpp), which runs every case in a child process of its own.
set(GTEST_SRC /usr/src/googletest/googletest)
if(NOT EXISTS ${GTEST_SRC}/src/gtest-all.cc)
  message(FATAL_ERROR "GoogleTest sources missing: run scripts/setup (package googletest)")
endif()
find_package(Threads REQUIRED)

function(updt_gtest name arch32)
  add_library(${name} STATIC ${GTEST_SRC}/src/gtest-all.cc ${PROJECT_SOURCE_DIR}/tests/runner/main.cpp)
  target_include_directories(${name} SYSTEM PUBLIC ${GTEST_SRC}/include)
  target_include_directories(${name} PRIVATE ${GTEST_SRC})
  target_link_libraries(${name} PUBLIC Threads::Threads)
  updt_test_code(${name})
  if(arch32)
    target_compile_options(${name} PRIVATE -m32)
    target_link_options(${name} INTERFACE -m32)
  endif()
endfunction()

updt_gtest(gtest_target ${UPDT_ARCH32})
if(UPDT_ARCH32)
  find_library(GTEST_NATIVE_LIBRARY libgtest.a PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} NO_DEFAULT_PATH)
  if(NOT GTEST_NATIVE_LIBRARY OR NOT EXISTS /usr/include/gtest/gtest.h)
    message(FATAL_ERROR "Debian's GoogleTest library missing: run scripts/setup (package libgtest-dev)")
  endif()
  add_library(gtest_native STATIC ${PROJECT_SOURCE_DIR}/tests/runner/main.cpp)
  target_link_libraries(gtest_native PUBLIC ${GTEST_NATIVE_LIBRARY} Threads::Threads)
  updt_test_code(gtest_native)
else()
  add_library(gtest_native ALIAS gtest_target)
endif()
set_source_files_properties(${PROJECT_SOURCE_DIR}/tests/runner/main.cpp PROPERTIES COMPILE_OPTIONS "${UPDT_WARN}")
include(GoogleTest)

# updt_gtest_suites(<target> LABELS <label>...): one CTest test for each test
# suite of <target>, named after the suite, which runs the suite's cases (each
# in a process of its own, see tests/runner/main.cpp); under the emulator, one
# for a run of consecutive suites (cmake/gtest_suites.cmake). The suites are
# listed when the program is built, the way gtest_discover_tests lists the cases.
function(updt_gtest_suites target)
  cmake_parse_arguments(arg "" "" "LABELS" ${ARGN})
  set(tests_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
  string(REPLACE ";" "," labels "${arg_LABELS}")
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${tests_file}
    COMMAND ${CMAKE_COMMAND} -D "program=$<TARGET_FILE:${target}>" -D "emulator=${emulator}"
            -D "labels=${labels}" -D "dir=${CMAKE_CURRENT_BINARY_DIR}" -D "out=${tests_file}"
            -P ${PROJECT_SOURCE_DIR}/cmake/gtest_suites.cmake
    VERBATIM)
  file(WRITE ${include_file}
    "if(EXISTS \"${tests_file}\")\n"
    "  include(\"${tests_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
