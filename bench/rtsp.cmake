# RTSP streaming: the device's mediasrv beside gst-rtsp-server fed the same
# recorded stream (gst_rtsp_peer), at 1, 5 and 10 viewers over UDP and TCP.
find_package(PkgConfig)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(GST_RTSP_PEER IMPORTED_TARGET gstreamer-rtsp-server-1.0 gstreamer-rtsp-1.0 gstreamer-app-1.0)
endif()
if(NOT GST_RTSP_PEER_FOUND)
  message(STATUS "rtsp_bench left out: gstreamer-rtsp-server-1.0 and gstreamer-app-1.0 not found")
  return()
endif()

add_executable(gst_rtsp_peer ${CMAKE_CURRENT_LIST_DIR}/gst_rtsp_peer.c)
target_link_libraries(gst_rtsp_peer PRIVATE PkgConfig::GST_RTSP_PEER)

add_executable(rtsp_bench ${CMAKE_CURRENT_LIST_DIR}/rtsp_bench.cpp)
target_link_libraries(rtsp_bench PRIVATE bench_support Threads::Threads)
add_dependencies(rtsp_bench gst_rtsp_peer device_programs)

# Smoke run: one short run each; every viewer of the device must receive key
# frames and audio (a gst run that fails is reported and left out).
add_test(NAME rtsp_bench_smoke
         COMMAND ${PROJECT_SOURCE_DIR}/testsupport/in-namespace $<TARGET_FILE:rtsp_bench> --quick)
# Alone: it starts two servers and twenty viewers, and times their start-up.
set_tests_properties(rtsp_bench_smoke PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE)
