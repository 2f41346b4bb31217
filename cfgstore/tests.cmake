nuvra_add_test(NAME cfgstore_default_table_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/default_table_test.cpp
  LIBS cfgcore_objects testsupport ISOLATED)
add_dependencies(cfgstore_default_table_test sys_config_ini)

nuvra_add_test(NAME cfgstore_value_checks_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/value_checks_test.cpp
  LIBS cfgcore_objects ISOLATED)

nuvra_add_test(NAME cfgstore_store_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/store_test.cpp
  LIBS cfgcore_objects store_testsupport ISOLATED)
add_dependencies(cfgstore_store_test sys_config_ini)

# A library that lacks one entry point, for the loader's failure path.
add_library(cfgcore_lacking_entry MODULE ${CMAKE_CURRENT_SOURCE_DIR}/testdata/lacking_entry.cpp)
set_target_properties(cfgcore_lacking_entry PROPERTIES PREFIX "" SUFFIX ".so")
target_include_directories(cfgcore_lacking_entry PRIVATE ${PROJECT_SOURCE_DIR}/platform)
nuvra_add_test(NAME cfgstore_loader_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/loader_test.cpp
  LIBS platform testsupport ISOLATED)
add_dependencies(cfgstore_loader_test cfgcore cfgcore_lacking_entry)
