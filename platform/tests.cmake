nuvra_add_test(NAME platform_seams_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/seams_test.cpp
  LIBS platform testsupport ISOLATED)
nuvra_add_test(NAME platform_containers_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/containers_test.cpp
  LIBS platform)
nuvra_add_test(NAME platform_semaphore_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/semaphore_test.cpp
  LIBS platform ISOLATED)
nuvra_add_test(NAME platform_request_slots_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/request_slots_test.cpp
  LIBS platform ISOLATED)
nuvra_add_test(NAME platform_system_log_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/system_log_test.cpp
  LIBS platform testsupport ISOLATED)
nuvra_add_test(NAME platform_time_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/time_arith_test.cpp
  LIBS platform testsupport)
nuvra_add_test(NAME platform_dns_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dns_resolver_test.cpp
  LIBS platform testsupport ISOLATED TIMEOUT 120)
nuvra_add_test(NAME platform_digest_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/digest_test.cpp
  LIBS platform testsupport)
nuvra_add_test(NAME platform_net_socket_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/net_socket_test.cpp
  LIBS platform ISOLATED)
nuvra_add_test(NAME platform_base64_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/base64_test.cpp
  LIBS platform)
