# The Windows configuration builds the viewer's stream client, its control
# and their tests only (the device programs are Linux programs). GoogleTest builds from
# Debian's sources (which define the GTest:: targets).
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
find_package(Threads REQUIRED)
include(${PROJECT_SOURCE_DIR}/cmake/NuvraTest.cmake)
# Harnesses beside the client are declared here too; NUVRA_FUZZ stays off.
include(${PROJECT_SOURCE_DIR}/cmake/NuvraFuzz.cmake)
add_subdirectory(${PROJECT_SOURCE_DIR}/viewer/client)
add_subdirectory(${PROJECT_SOURCE_DIR}/viewer/control/media)
add_subdirectory(${PROJECT_SOURCE_DIR}/viewer/control)
