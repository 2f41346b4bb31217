nuvra_add_test(NAME ctlhub_store_owner_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/store_owner_test.cpp
  LIBS ctlhub_core testsupport ISOLATED)
add_dependencies(ctlhub_store_owner_test sys_config_ini)

nuvra_add_test(NAME ctlhub_ipc_objects_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ipc_objects_test.cpp
  LIBS ctlhub_core testsupport ISOLATED)
add_dependencies(ctlhub_ipc_objects_test sys_config_ini)

# ctlhub as a real process, with writers that bind cfgcore.so through openDLL.
nuvra_add_test(NAME ctlhub_process_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ctlhub_process_test.cpp
  LIBS ctlhub_core testsupport ISOLATED TIMEOUT 120)
add_dependencies(ctlhub_process_test ctlhub cfgcore sys_config_ini)
