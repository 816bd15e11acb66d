# Cross-builds the Windows console program with the MinGW-w64 POSIX-thread toolchain.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HARVEX_MINGW_PREFIX x86_64-w64-mingw32 CACHE STRING "Target triple of the MinGW-w64 tools")
set(CMAKE_C_COMPILER ${HARVEX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HARVEX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${HARVEX_MINGW_PREFIX}-windres)

# Look for headers and libraries only in the target's own tree, programs on the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${HARVEX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# One self-contained harvex.exe: no runtime DLLs of the compiler beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
