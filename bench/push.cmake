# HTTP MJPEG push: the device's mediasrv at 1 and 10 viewers beside ffmpeg
# relaying the same stream as an mpjpeg server.
add_executable(push_bench ${CMAKE_CURRENT_LIST_DIR}/push_bench.cpp)
target_link_libraries(push_bench PRIVATE bench_support Threads::Threads)
add_dependencies(push_bench device_programs)
