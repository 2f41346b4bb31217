# The simulated codec chip: encoding cost per frame and CPU share at 30 fps.
add_executable(codec_bench ${CMAKE_CURRENT_LIST_DIR}/codec_bench.cpp)
target_link_libraries(codec_bench PRIVATE vcodec_inprocess bench_support)
