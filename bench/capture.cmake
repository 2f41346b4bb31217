# The capture path: CPU share at 30 frames a second and the time from the
# driver to a readable ring entry.
add_executable(capture_bench ${CMAKE_CURRENT_LIST_DIR}/capture_bench.cpp)
target_link_libraries(capture_bench PRIVATE capture bench_support)
add_dependencies(capture_bench device_programs)
