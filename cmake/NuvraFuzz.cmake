# nuvra_add_fuzzer(NAME name SOURCES ... [LIBS ...]): a libFuzzer harness, built
# only in a clang configuration with NUVRA_FUZZ=ON (./run-tests builds one in
# build-fuzz). Its seed corpus is the folder fuzz_corpus/<name> beside it. The
# test of the same name (label "fuzz") runs it NUVRA_FUZZ_SECONDS over the
# corpus; inputs it finds go to the build tree, never into the corpus.
set(NUVRA_FUZZ_SECONDS 5 CACHE STRING "How long each harness runs as a test")

function(nuvra_add_fuzzer)
  if(NOT NUVRA_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${F_NAME})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz-work/${F_NAME})
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${F_NAME}
           COMMAND ${F_NAME} -max_total_time=${NUVRA_FUZZ_SECONDS} -print_final_stats=1
                   ${work} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/${F_NAME})
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()
