# The kit's GoogleTest programs run on one main (tests/common/main), which prints a note for each
# skipped test with its reason; ctest reports those tests as skipped rather than passed.
function(qz_discover_gtests target)
  cmake_parse_arguments(_qz "" "WORKING_DIRECTORY" "ENVIRONMENT" ${ARGN})
  if(NOT _qz_WORKING_DIRECTORY)
    set(_qz_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  gtest_discover_tests(${target}
      WORKING_DIRECTORY ${_qz_WORKING_DIRECTORY}
      PROPERTIES ENVIRONMENT "${_qz_ENVIRONMENT}" SKIP_REGULAR_EXPRESSION "\\[ SKIP-NOTE \\]"
      DISCOVERY_TIMEOUT 60)
endfunction()
