# Cross build for 64-bit Windows with Debian's mingw-w64 (package g++-mingw-w64-x86-64-posix).
# CTest runs the test executables under wine (package wine64) through the emulator setting.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FINVSORT_MINGW_TRIPLET x86_64-w64-mingw32)
# The posix flavour: its libstdc++ has std::thread and friends, which GoogleTest's headers expect.
set(CMAKE_C_COMPILER ${FINVSORT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FINVSORT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${FINVSORT_MINGW_TRIPLET}-windres)

# Headers and libraries come from the MinGW sysroot only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${FINVSORT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(FINVSORT_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if(FINVSORT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FINVSORT_WINE})
endif()
