# GoogleTest's header, compiled once a configuration and reused by every test
# program: a fifth of their compile time. The holder is an executable, so that
# its -fPIE matches theirs. Not with a compiler cache (ccache): a header
# rebuilt in each build tree would miss the cache.
#
# Test programs are compiled with light optimisation and line tables only
# (their failures name file and line; the code under test keeps the build's
# own flags): about a third less compile time. The header holder takes the
# same options, as a precompiled header must.
set(NUVRA_TEST_COMPILE_OPTIONS -O1 -g1)
if(NOT CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  add_executable(nuvra_gtest_pch EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/gtest_pch.cpp)
  target_compile_options(nuvra_gtest_pch PRIVATE ${NUVRA_TEST_COMPILE_OPTIONS})
  target_link_libraries(nuvra_gtest_pch PRIVATE GTest::gtest GTest::gtest_main)
  target_precompile_headers(nuvra_gtest_pch PRIVATE <gtest/gtest.h>)
endif()

# nuvra_add_test(NAME name SOURCES ... [LIBS ...] [ISOLATED] [DEVICE] [TIMEOUT s])
# ISOLATED tests run in a fresh IPC and network namespace (testsupport/in-namespace),
# so System V keys and ports never collide between tests run with ctest -j.
# DEVICE tests run device programs of the build tree (testsupport's
# DeviceUnderTest): they are built first.
function(nuvra_add_test)
  cmake_parse_arguments(T "ISOLATED;DEVICE" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_compile_options(${T_NAME} PRIVATE ${NUVRA_TEST_COMPILE_OPTIONS})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(TARGET nuvra_gtest_pch)
    target_precompile_headers(${T_NAME} REUSE_FROM nuvra_gtest_pch)
  endif()
  if(T_DEVICE)
    add_dependencies(${T_NAME} device_programs)
  endif()
  if(T_ISOLATED)
    add_test(NAME ${T_NAME}
             COMMAND ${PROJECT_SOURCE_DIR}/testsupport/in-namespace $<TARGET_FILE:${T_NAME}>)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  if(T_TIMEOUT)
    # A declared timeout marks a long test: ctest -j starts the costly ones
    # first, so that none of them runs on alone at the end.
    set_tests_properties(${T_NAME} PROPERTIES COST ${T_TIMEOUT})
  else()
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
                       ENVIRONMENT "NUVRA_BUILD_DIR=${PROJECT_BINARY_DIR};NUVRA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# Everything a device root holds from the build tree (tools/prepare-device-root,
# tools/boot-order); each program's folder adds its own.
add_custom_target(device_programs)
