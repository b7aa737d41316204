# Installs the built kit into a scratch prefix and imports qzkit from the prefix's
# site-packages, with no other path given: the module must find the kit's libraries itself.
set(prefix ${QZ_WORK_DIR}/prefix)
file(REMOVE_RECURSE ${QZ_WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${QZ_BINARY_DIR} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed: ${err}")
endif()
set(ENV{PYTHONPATH} ${prefix}/${QZ_PYTHON_INSTALL_DIR})
unset(ENV{LD_LIBRARY_PATH})
execute_process(
    COMMAND ${QZ_PYTHON} -c
            "import qzkit; f = qzkit.Frame({'a': [1, 'b']}); assert qzkit.loads(f.to_bytes()) == f; print(qzkit.__file__)"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed module does not work: ${out}\n${err}")
endif()
string(FIND "${out}" "${prefix}/" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "qzkit was imported from ${out}, not from ${prefix}")
endif()
