# The capture path: CPU share at 30 frames a second and the time from the
# driver to a readable ring entry.
add_executable(capture_bench ${CMAKE_CURRENT_LIST_DIR}/capture_bench.cpp)
target_link_libraries(capture_bench PRIVATE capture bench_support)
target_compile_definitions(capture_bench PRIVATE NUVRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(capture_bench vcodecd vcodecimage ctlhub cfgcore sys_config_ini boardimage)
