# Cross-build for 64-bit Windows with mingw-w64 (posix thread model: the
# win32 model has no std::mutex or std::thread). The runtime is linked
# statically, so no mingw DLL goes beside isp.exe. Tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ISP_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ISP_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ISP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ISP_MINGW_PREFIX}-windres)

# Libraries built for mingw elsewhere (scripts/windows.sh: Qt, hidapi) come
# in as further roots through -DCMAKE_FIND_ROOT_PATH=...
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${ISP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# DLLs (the window's module) carry the runtime too: no mingw DLL ships.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(ISP_WINE NAMES wine wine64)
if(ISP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ISP_WINE})
endif()

# GCC 12's -Wrestrict misfires inside libstdc++'s std::string concatenation
# at -O2 (GCC bug 105329); the native build at the same level does not show it.
# mingw's own printf (C99: %zu, %lld), not msvcrt.dll's, which knows neither
# and which GCC's format checks then hold our format strings against.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict -D__USE_MINGW_ANSI_STDIO=1")
