nuvra_add_test(NAME prealarm_store_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pre_record_test.cpp
  LIBS alarmside pinprobe_core)
nuvra_add_test(NAME alarm_snapshot_collector_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/send_group_test.cpp
  LIBS alarmside pinprobe_core ISOLATED TIMEOUT 60)
