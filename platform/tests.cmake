nuvra_add_test(NAME platform_seams_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/seams_test.cpp
  LIBS platform testsupport ISOLATED)
