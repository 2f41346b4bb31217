nuvra_add_test(NAME vcodec_library_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/vcodec_library_test.cpp
  LIBS vcodec_inprocess testsupport)
nuvra_add_test(NAME motion_mask_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/motion_mask_test.cpp
  LIBS motionmask vcodec_inprocess ISOLATED)
nuvra_add_test(NAME vcodec_frame_wait_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/frame_wait_test.cpp
  LIBS vcodec_inprocess testsupport ISOLATED DEVICE TIMEOUT 120)
