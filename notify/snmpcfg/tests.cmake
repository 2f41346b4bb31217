nuvra_add_test(NAME snmpcfg_conf_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/snmpd_conf_test.cpp
  LIBS snmpcfg_core)

# snmpcfg with Debian's snmpd in a device root run by ctlhub.
nuvra_add_test(NAME snmpcfg_device_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/snmpcfg_device_test.cpp
  LIBS ctlhub_core testsupport ISOLATED TIMEOUT 180)
add_dependencies(snmpcfg_device_test ctlhub cfgcore sys_config_ini boardimage pinprobe snmpcfg)
