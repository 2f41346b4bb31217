# discoverd and devupnp run by ctlhub in a device root, in their own namespace.
nuvra_add_test(NAME discovery_device_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/discovery_device_test.cpp
  LIBS ctlhub_core testsupport ISOLATED TIMEOUT 180)
add_dependencies(discovery_device_test ctlhub cfgcore sys_config_ini boardimage pinprobe discoverd devupnp)
