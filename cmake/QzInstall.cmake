# Package config for find_package(QzKit) and pkg-config files for the three libraries.
include(CMakePackageConfigHelpers)

set(QZ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QzKit)
install(EXPORT QzKitTargets NAMESPACE QzKit:: DESTINATION ${QZ_CMAKE_DIR})
configure_package_config_file(cmake/QzKitConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/QzKitConfig.cmake INSTALL_DESTINATION ${QZ_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QzKitConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QzKitConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/QzKitConfigVersion.cmake
        DESTINATION ${QZ_CMAKE_DIR})

# The .pc files find the prefix from their own place, so an installed kit can be moved.
file(RELATIVE_PATH QZ_PC_PREFIX_REL "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
foreach(_lib qzkernel qzlink qzaddon)
  set(QZ_PC_NAME ${_lib})
  if(_lib STREQUAL "qzkernel")
    set(QZ_PC_REQUIRES "")
  else()
    set(QZ_PC_REQUIRES "qzkernel = ${PROJECT_VERSION}")
  endif()
  get_target_property(QZ_PC_PRIVATE_LIBS ${_lib} QZ_PC_LIBS)
  if(NOT QZ_PC_PRIVATE_LIBS)
    set(QZ_PC_PRIVATE_LIBS "")
  endif()
  configure_file(cmake/qzkit.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${_lib}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${_lib}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# A Windows kit carries the run-time libraries of the tool chain it was built with, so that
# applications run with only the kit's bin folder on their DLL search path.
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  foreach(_dll libstdc++-6.dll libgcc_s_seh-1.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
                    OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${_path}" AND EXISTS "${_path}")
      install(FILES ${_path} DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
  endforeach()
endif()
