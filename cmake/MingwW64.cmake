# Cross-build for 64-bit Windows with Debian's mingw-w64 (the POSIX thread model, which
# std::thread and std::mutex need). The runtime is linked statically, so the programs need no
# DLLs beyond the system's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KAL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KAL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KAL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KAL_MINGW_TRIPLE}-windres)

# Target libraries come from the cross prefix only, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KAL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
