# The 32-bit Windows viewer (i686), for containers that load only 32-bit controls.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(NUVRA_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
