nuvra_add_test(NAME snmpcfg_conf_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/snmpd_conf_test.cpp
  LIBS snmpcfg_core)

# snmpcfg with Debian's snmpd in a device root run by ctlhub.
nuvra_add_test(NAME snmpcfg_device_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/snmpcfg_device_test.cpp
  LIBS testsupport ISOLATED DEVICE TIMEOUT 180)
