# The part of the mingw-w64 tool-chain files that both targets share; QZ_MINGW_TRIPLE names
# the target. Debian's posix thread model is used, which std::thread and std::mutex need.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${QZ_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QZ_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QZ_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QZ_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine (QZ_WINE_LOADER: a loader the target's file chose).
if(NOT QZ_WINE_LOADER)
  set(QZ_WINE_LOADER wine)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${QZ_WINE_LOADER})
