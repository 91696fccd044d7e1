# updt_target(<target>): flags of the shipped architecture (i386 unless
# UPDT_ARCH32 is off) and the project's warnings.
function(updt_target tgt)
  get_target_property(type ${tgt} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  target_compile_options(${tgt} PRIVATE ${UPDT_WARN})
  if(UPDT_ARCH32)
    target_compile_options(${tgt} PRIVATE -m32)
    target_link_options(${tgt} PRIVATE -m32)
    if(type STREQUAL "EXECUTABLE" AND UPDT_EMULATOR)
      set_target_properties(${tgt} PROPERTIES CROSSCOMPILING_EMULATOR "${UPDT_EMULATOR}")
    endif()
  endif()
endfunction()

# Some kernels are built without running i386 programs. Find out whether this
# one can; if not, run them under qemu's user-mode emulator. UPDT_FORCE_EMULATOR
# runs them under the emulator all the same, to see here what such a machine
# does (scripts/build sets it from the environment variable of that name).
option(UPDT_FORCE_EMULATOR "Run i386 programs under qemu-i386-static even where this kernel runs them" OFF)
set(UPDT_EMULATOR "" CACHE STRING "Command that runs an i386 program (empty: run directly)")
if(UPDT_ARCH32 AND UPDT_FORCE_EMULATOR)
  find_program(QEMU_I386 qemu-i386-static)
  if(NOT QEMU_I386)
    message(FATAL_ERROR "UPDT_FORCE_EMULATOR needs qemu-i386-static: run scripts/setup")
  endif()
  set(UPDT_EMULATOR "${QEMU_I386}" CACHE STRING "" FORCE)
  set(UPDT_EMULATOR_CHECKED forced CACHE INTERNAL "")
  message(STATUS "i386 programs run under ${QEMU_I386} (forced)")
elseif(UPDT_ARCH32 AND (NOT DEFINED UPDT_EMULATOR_CHECKED OR UPDT_EMULATOR_CHECKED STREQUAL "forced"))
  if(UPDT_EMULATOR_CHECKED STREQUAL "forced")
    set(UPDT_EMULATOR "" CACHE STRING "" FORCE)
  endif()
  set(probe_dir ${CMAKE_BINARY_DIR}/i386-probe)
  file(MAKE_DIRECTORY ${probe_dir})
  file(WRITE ${probe_dir}/probe.c "int main(void){return 0;}\n")
  execute_process(COMMAND ${CMAKE_C_COMPILER} -m32 ${probe_dir}/probe.c -o ${probe_dir}/probe
                  RESULT_VARIABLE cc_rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT cc_rc EQUAL 0)
    message(FATAL_ERROR "cannot build i386 programs: run scripts/setup (g++-multilib)")
  endif()
  execute_process(COMMAND ${probe_dir}/probe RESULT_VARIABLE run_rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT run_rc EQUAL 0)
    find_program(QEMU_I386 qemu-i386-static)
    if(NOT QEMU_I386)
      message(FATAL_ERROR "this kernel does not run i386 programs and qemu-i386-static is missing: run scripts/setup")
    endif()
    set(UPDT_EMULATOR "${QEMU_I386}" CACHE STRING "" FORCE)
    message(STATUS "i386 programs run under ${QEMU_I386}")
  endif()
  set(UPDT_EMULATOR_CHECKED probed CACHE INTERNAL "")
endif()

# updt_test_code(<target>...): test code (GoogleTest, the unit and end-to-end
# tests, the test bed) needs no optimisation, and compiles several times
# faster without it; its programs link with lld where Debian's lld is there,
# in half the time or less. The library and the program keep the build type's
# flags and the default linker.
find_program(UPDT_LLD ld.lld)
function(updt_test_code)
  foreach(tgt ${ARGN})
    target_compile_options(${tgt} PRIVATE -O0 -g1)
    if(UPDT_LLD)
      target_link_options(${tgt} PRIVATE -fuse-ld=lld)
    endif()
  endforeach()
endfunction()

# updt_gtest_code(<target>...): the test cases of a GoogleTest program. They
# compile GoogleTest's header (and the standard headers it brings) once, as a
# precompiled header, instead of once in every source file. In the sanitizer
# build their own sources leave out UBSan's checks, which made their compile
# half as long again (GoogleTest's assertions expand to much checked code); the
# library, the program and the stand-ins they run keep both sanitizers, and the
# test sources keep AddressSanitizer.
# They are unity builds: eight source files to a compile. The files share
# most of what they instantiate (GoogleTest's assertions over strings and
# numbers, the standard containers), which each separate compile made again:
# the unit tests compile in less than half the CPU time in build/i386 and in
# two thirds in build/asan, where the instrumentation of each function counts
# for more. Each file keeps its
# names in a namespace named after it (namespace proc_test { ... }), so that
# helpers of the same name in two files do not meet. GCC takes a file included
# into the unity file for a header and warns of a test class derived from a
# fixture of its anonymous namespace (-Wsubobject-linkage): a header shared by
# several compiles would break the one-definition rule there, a file compiled
# once does not.
function(updt_gtest_code)
  foreach(tgt ${ARGN})
    updt_test_code(${tgt})
    target_precompile_headers(${tgt} PRIVATE <gtest/gtest.h> <algorithm> <fstream>)
    set_target_properties(${tgt} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    target_compile_options(${tgt} PRIVATE -Wno-subobject-linkage)
    if(UPDT_SANITIZE)
      target_compile_options(${tgt} PRIVATE -fno-sanitize=undefined)
    endif()
  endforeach()
endfunction()
