# Cross build for 32-bit Windows with mingw-w64 (Debian: g++-mingw-w64-i686).
# The -posix compilers use the winpthreads thread model, which gives the C++
# standard library its threads and mutexes. Programs run through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(KELVIX_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KELVIX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELVIX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KELVIX_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KELVIX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every binary carries its own libgcc, libstdc++ and winpthreads, so the
# module needs nothing beyond the system's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine in a prefix of the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/../../tools/wine-run.sh ${CMAKE_BINARY_DIR}/wine)
