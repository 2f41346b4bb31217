nuvra_add_test(NAME devupnp_document_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/description_document_test.cpp
  LIBS devupnp_core testsupport)
