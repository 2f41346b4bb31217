# The pre-alarm store's CPU at 30 pictures a second, beside a plain copy.
add_executable(prealarm_bench ${CMAKE_CURRENT_LIST_DIR}/prealarm_bench.cpp)
target_link_libraries(prealarm_bench PRIVATE alarmside bench_support)

# The time from a posted alarm to the mail aiosmtpd accepted, beside the
# device's SMTP client sending the same mail straight to aiosmtpd.
add_executable(alarm_mail_bench ${CMAKE_CURRENT_LIST_DIR}/alarm_mail_bench.cpp)
target_link_libraries(alarm_mail_bench PRIVATE bench_support testsupport uploadclients)
add_dependencies(alarm_mail_bench device_programs)
