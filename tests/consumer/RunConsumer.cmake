# Installs the built kit into a scratch prefix, then builds and runs the consumer against it,
# once through find_package(QzKit) and once through pkg-config.
include(${CMAKE_CURRENT_LIST_DIR}/ConsumerPrefix.cmake)

set(flags "")
if(QZ_SANITIZE STREQUAL "thread")
  set(flags "-fsanitize=thread")
elseif(QZ_SANITIZE)
  set(flags "-fsanitize=address,undefined")
endif()

run(${CMAKE_COMMAND} --install ${QZ_BINARY_DIR} --prefix ${prefix})

# The installed programs start on their own: their run path finds the installed libraries.
unset(ENV{LD_LIBRARY_PATH})
function(run_tool expected)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${expected}")
    message(FATAL_ERROR "installed tool: ${ARGN}\nexit ${rc}, expected \"${expected}\" in\n${out}\n${err}")
  endif()
endfunction()
file(WRITE ${QZ_WORK_DIR}/tool.json [=[{"kind":"frame","slots":[{"name":"n","type":"Long","value":5}]}]=])
run_tool("" ${prefix}/bin/qzframe pack ${QZ_WORK_DIR}/tool.json ${QZ_WORK_DIR}/tool.qz)
run_tool("\"value\": 5" ${prefix}/bin/qzframe json ${QZ_WORK_DIR}/tool.qz)
run_tool("qzframe [0-9]" ${prefix}/bin/qzframe --version)
run_tool("Usage: qzcli" ${prefix}/bin/qzcli --help)
run_tool("qzcli [0-9]" ${prefix}/bin/qzcli --version)
run_tool("qzbroker" ${prefix}/bin/qzbroker --help)
run_tool("qzbroker [0-9]" ${prefix}/bin/qzbroker --version)

run(${CMAKE_COMMAND} -S ${QZ_CONSUMER_DIR} -B ${QZ_WORK_DIR}/cmake-build
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${QZ_CXX}
    "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}"
    -DCMAKE_BUILD_RPATH=${prefix}/lib)
run(${CMAKE_COMMAND} --build ${QZ_WORK_DIR}/cmake-build)
run(${QZ_WORK_DIR}/cmake-build/consumer)

file(GLOB pcdir ${prefix}/lib*/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "${pcdir}")
execute_process(COMMAND pkg-config --cflags --libs qzlink qzaddon
                OUTPUT_VARIABLE pcflags RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know the kit")
endif()
separate_arguments(pcflags UNIX_COMMAND "${pcflags}")
file(GLOB libdir ${prefix}/lib*)
list(GET libdir 0 libdir)
run(${QZ_CXX} -std=c++17 ${flags} ${QZ_CONSUMER_DIR}/main.cpp ${pcflags}
    -Wl,-rpath,${libdir} -o ${QZ_WORK_DIR}/consumer-pc)
run(${QZ_WORK_DIR}/consumer-pc)
message(STATUS "consumer built and ran through CMake and pkg-config")
