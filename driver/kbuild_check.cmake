# Builds the vcodec module with kbuild against Debian's kernel headers,
# compile-only, from a copy of the sources; warnings count as errors.
#   cmake -DSOURCE=<driver dir> -DABI=<platform/codec dir> -DWORK=<scratch dir> -P kbuild_check.cmake
file(GLOB kernel_dirs /usr/src/linux-headers-*-amd64)
if(NOT kernel_dirs)
  file(GLOB kernel_dirs /lib/modules/*/build)
endif()
if(NOT kernel_dirs)
  message(FATAL_ERROR "no kernel headers: install linux-headers-amd64")
endif()
list(SORT kernel_dirs)
list(GET kernel_dirs -1 kdir)
message(STATUS "kernel headers: ${kdir}")

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${SOURCE}/Makefile ${SOURCE}/vcodec_module.c ${SOURCE}/vcodec_core.c ${SOURCE}/vcodec_core.h
          ${ABI}/vcodec_abi.h ${ABI}/vcodec_chip.h ${ABI}/vcodec_commands.h
     DESTINATION ${WORK})
execute_process(COMMAND make KDIR=${kdir} KCFLAGS=-Werror
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/vcodec.ko)
  message(FATAL_ERROR "kbuild of the vcodec module failed")
endif()
