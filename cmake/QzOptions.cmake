# Compiler settings shared by every target of the tree.
add_compile_options(-Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wpedantic)

# QZ_WERROR=ON (CI builds): warnings are errors in the parts of the tree that are clean of the
# warnings above, the folders and targets listed here; a part joins once it is clean.
option(QZ_WERROR "Treat warnings as errors in the parts of the tree clean of them" OFF)
set(QZ_WERROR_FOLDERS qzkernel tests/qzkernel qzaddon qzlink tools/qzjson tools/qzframe tools/qzcli examples)
set(QZ_WERROR_TARGETS qzkernel_tests qzaddon_tests)

# The folders this configuration builds, below dir.
function(qz_built_folders dir out)
  get_property(_subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  set(_all ${_subs})
  foreach(_sub ${_subs})
    qz_built_folders(${_sub} _below)
    list(APPEND _all ${_below})
  endforeach()
  set(${out} ${_all} PARENT_SCOPE)
endfunction()

# Called once every target is defined (end of the top CMakeLists.txt).
function(qz_apply_werror)
  if(NOT QZ_WERROR)
    return()
  endif()
  set(_targets ${QZ_WERROR_TARGETS})
  qz_built_folders(${PROJECT_SOURCE_DIR} _built)
  foreach(_folder ${QZ_WERROR_FOLDERS})
    if(${PROJECT_SOURCE_DIR}/${_folder} IN_LIST _built)
      get_property(_in DIRECTORY ${PROJECT_SOURCE_DIR}/${_folder} PROPERTY BUILDSYSTEM_TARGETS)
      list(APPEND _targets ${_in})
    endif()
  endforeach()
  foreach(_target ${_targets})
    if(TARGET ${_target})
      get_target_property(_type ${_target} TYPE)
      if(NOT _type STREQUAL "INTERFACE_LIBRARY" AND NOT _type STREQUAL "UTILITY")
        target_compile_options(${_target} PRIVATE -Werror)
      endif()
    endif()
  endforeach()
endfunction()

# QZ_SANITIZE=ON: AddressSanitizer and UndefinedBehaviorSanitizer; QZ_SANITIZE=thread:
# ThreadSanitizer, which cannot be combined with them.
if(QZ_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(QZ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The platform layer has one set of headers (platform/*.h) and one implementation set per
# system: platform/win32 for Windows, platform/posix everywhere else.
if(WIN32)
  set(QZ_PLATFORM_SET win32)
else()
  set(QZ_PLATFORM_SET posix)
endif()

# qz_add_library(name): a shared library made of every source in its folder, its platform/
# sub-folder and the implementation set of the target system, so that a new class only needs
# its .h/.cpp pair.
function(qz_add_library name)
  set(_platform ${CMAKE_CURRENT_SOURCE_DIR}/platform)
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${_platform}/*.cpp
       ${_platform}/${QZ_PLATFORM_SET}/*.cpp)
  file(GLOB _headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${_platform}/*.h
       ${_platform}/${QZ_PLATFORM_SET}/*.h)
  add_library(${name} SHARED ${_sources} ${_headers})
  add_library(QzKit::${name} ALIAS ${name})
  # Calls inside a library go straight to its own functions (no PLT, open to inlining): the
  # kit's symbols are not meant to be replaced from outside.
  target_compile_options(${name} PRIVATE -fno-semantic-interposition)
  target_include_directories(${name} PUBLIC
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
      $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set_target_properties(${name} PROPERTIES
      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
      EXPORT_NAME ${name})
  install(TARGETS ${name} EXPORT QzKitTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  file(GLOB _public_headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  install(FILES ${_public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${name})
  file(GLOB _platform_headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/platform/*.h)
  if(_platform_headers)
    install(FILES ${_platform_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${name}/platform)
  endif()
endfunction()
