nuvra_add_test(NAME discoverd_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/discoverd_test.cpp
  LIBS discoverd_core)
