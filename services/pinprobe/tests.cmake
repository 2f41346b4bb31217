nuvra_add_test(NAME pinprobe_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pinprobe_test.cpp
  LIBS pinprobe_core testsupport ISOLATED)
add_dependencies(pinprobe_test pinprobe)
