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
  LIBS ctlhub_core testsupport ISOLATED DEVICE TIMEOUT 120)

# ctlhub in a device root prepared as for a PC run, with stand-ins and pinprobe.
nuvra_add_test(NAME ctlhub_apply_process_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/apply_process_test.cpp
  LIBS ctlhub_core testsupport ISOLATED DEVICE TIMEOUT 240)

nuvra_add_test(NAME ctlhub_appliers_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/appliers_test.cpp
  LIBS ctlhub_core testsupport ISOLATED)
add_dependencies(ctlhub_appliers_test sys_config_ini)

# The PC run's launcher with ctlhub, pinprobe and the stand-ins.
nuvra_add_test(NAME ctlhub_launcher_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/launcher_test.cpp
  LIBS ctlhub_core testsupport ISOLATED DEVICE TIMEOUT 240)

# The media appliers on a simulated codec chip and the board's video decoder.
nuvra_add_test(NAME ctlhub_media_appliers_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/media_appliers_test.cpp
  LIBS ctlhub_core vcodec_inprocess testsupport ISOLATED TIMEOUT 120)
add_dependencies(ctlhub_media_appliers_test sys_config_ini boardimage)
