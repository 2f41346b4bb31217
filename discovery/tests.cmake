# discoverd and devupnp run by ctlhub in a device root, in their own namespace.
nuvra_add_test(NAME discovery_device_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/discovery_device_test.cpp
  LIBS bootconfig testsupport ISOLATED DEVICE TIMEOUT 180)
