# GoogleTest from Debian's sources, built with each configuration's own flags.
# gtest_native is always built for the host (the test bed driver runs natively);
# gtest_target matches the program's architecture (the unit tests).
set(GTEST_SRC /usr/src/googletest/googletest)
if(NOT EXISTS ${GTEST_SRC}/src/gtest-all.cc)
  message(FATAL_ERROR "GoogleTest sources missing: run scripts/setup (package googletest)")
endif()
find_package(Threads REQUIRED)

function(updt_gtest name arch32)
  add_library(${name} STATIC ${GTEST_SRC}/src/gtest-all.cc ${GTEST_SRC}/src/gtest_main.cc)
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
  updt_gtest(gtest_native OFF)
else()
  add_library(gtest_native ALIAS gtest_target)
endif()
include(GoogleTest)
