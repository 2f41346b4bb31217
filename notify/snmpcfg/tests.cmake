nuvra_add_test(NAME snmpcfg_conf_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/snmpd_conf_test.cpp
  LIBS snmpcfg_core)
