# getparam requests per second of the device's web server beside nginx serving
# the same reply as a file (wrk; ctlhub and mediasrv from the build tree).
add_executable(web_bench ${CMAKE_CURRENT_LIST_DIR}/web_bench.cpp)
target_link_libraries(web_bench PRIVATE bench_support)
add_dependencies(web_bench device_programs)
