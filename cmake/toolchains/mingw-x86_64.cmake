# Cross-building the kit for x86_64 Windows with Debian's mingw-w64 tool chain.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QZ_MINGW_TRIPLE x86_64-w64-mingw32)
# Debian's wine command takes the 32-bit loader whenever wine32 is installed, which cannot
# start a 64-bit prefix made without it: 64-bit programs run with the 64-bit loader itself.
if(EXISTS /usr/lib/wine/wine64)
  set(QZ_WINE_LOADER /usr/lib/wine/wine64)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
