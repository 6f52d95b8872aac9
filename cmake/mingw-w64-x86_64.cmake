# Cross-compiles the drive service for 64-bit Windows with Debian's mingw-w64 (the "posix"
# thread model, which std::thread, std::jthread and std::mutex need). Programs are linked
# statically with their C++ runtime, so a built .exe needs no DLL beside the system's own.
# Tests run through wine (scripts/test's `windows` job sets WINEPREFIX and WINEDEBUG).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# CTest and test discovery run the built programs through wine's 64-bit loader.
find_program(ZORN_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT ZORN_WINE64)
  find_program(ZORN_WINE64 NAMES wine64 wine)
endif()
if(ZORN_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZORN_WINE64})
endif()
