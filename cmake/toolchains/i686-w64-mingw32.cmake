# Cross build for 32-bit Windows with mingw-w64 (Debian: g++-mingw-w64-i686).
# The -posix compilers use the winpthreads thread model, which gives the C++
# standard library its threads and mutexes: the build's programs (the test
# suites, kelvix-host, the benchmarks) are built with them and run through
# Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(KELVIX_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KELVIX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELVIX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KELVIX_MINGW_TRIPLE}-windres)

# What a host loads (kelvix.dll with all it links, SDL included, and the test
# stand-ins for the monitoring programs' DLLs) is built with the -win32
# compilers instead (cmake/thread-model.cmake). The winpthreads that the
# -posix ones link in statically takes a thread-local slot at every load of
# a DLL and never frees it: a host that reloads its plugins runs out of
# slots, and LoadLibrary aborts, after about a thousand loads. The win32
# thread model takes none at a load (its runtime takes one for the exception
# state of the first exception thrown in a load, and the module throws none);
# its C++ library has no std::thread or std::mutex, which the module does not
# use (SDL and the platform layer give it threads and locks).
set(KELVIX_MODULE_C_COMPILER ${KELVIX_MINGW_TRIPLE}-gcc-win32)
set(KELVIX_MODULE_CXX_COMPILER ${KELVIX_MINGW_TRIPLE}-g++-win32)

set(CMAKE_FIND_ROOT_PATH /usr/${KELVIX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every binary carries its own libgcc and libstdc++ (and the programs their
# winpthreads), so the module needs nothing beyond the system's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine in a prefix of the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/../../tools/wine-run.sh ${CMAKE_BINARY_DIR}/wine)
