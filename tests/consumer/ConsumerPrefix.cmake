# Shared by the consumer scripts: a fresh scratch folder with the install prefix inside it, and
# run(), which stops the script with the command's output when the command fails.
set(prefix ${QZ_WORK_DIR}/prefix)
file(REMOVE_RECURSE ${QZ_WORK_DIR})
file(MAKE_DIRECTORY ${QZ_WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
endfunction()
