# Installs the Windows build into a scratch prefix, builds the consumer against it through
# find_package(QzKit) with the cross tool chain, and runs it under Wine with only the prefix's
# bin folder on the DLL search path: the installed kit must carry what it needs.
include(${CMAKE_CURRENT_LIST_DIR}/../consumer/ConsumerPrefix.cmake)

run(${CMAKE_COMMAND} --install ${QZ_BINARY_DIR} --prefix ${prefix})
foreach(_file bin/libqzkernel.dll bin/libqzlink.dll bin/libqzaddon.dll lib/libqzkernel.dll.a
              lib/libqzlink.dll.a lib/libqzaddon.dll.a include/qzkernel/QzKernel.h
              lib/cmake/QzKit/QzKitConfig.cmake)
  if(NOT EXISTS ${prefix}/${_file})
    message(FATAL_ERROR "the installed kit lacks ${_file}")
  endif()
endforeach()

run(${CMAKE_COMMAND} -S ${QZ_CONSUMER_DIR} -B ${QZ_WORK_DIR}/build
    -DCMAKE_TOOLCHAIN_FILE=${QZ_TOOLCHAIN} -DQzKit_DIR=${prefix}/lib/cmake/QzKit)
run(${CMAKE_COMMAND} --build ${QZ_WORK_DIR}/build)
set(ENV{WINEPATH} "${prefix}/bin")
run(${QZ_RUNNER} ${QZ_WORK_DIR}/build/consumer.exe)
message(STATUS "consumer built against the installed Windows kit and ran under Wine")
