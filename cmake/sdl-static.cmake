# SDL 1.2 as the target kelvix::sdl: a static libSDL.a built once inside the
# build tree from the source package of Debian's libsdl1.2 (apt-get source;
# needs deb-src entries, see tools/install-sdl-source.sh), with the target's
# compiler. Only threads, mutexes, condition variables and error text are
# used; every subsystem that can be switched off is. So the module carries
# the little of SDL it uses and maps nothing else into its host: no package
# ships SDL 1.2 for i686-w64-mingw32, and Debian's shared libSDL would bring
# X11, audio and codec libraries into every Linux host.
# It is compiled with the module's C compiler (cmake/thread-model.cmake), and
# the programs that link it too (the queue's unit tests, the Windows request
# cost) use the same build: SDL is configured without pthreads, and the
# mingw-w64 drivers of the two thread models differ for C only in defining
# _REENTRANT, which neither SDL nor mingw-w64's headers read, so SDL's
# objects come out the same from both.
# The source is unpacked once per checkout, into build/sdl-source, which
# every build tree reads (tools/install-sdl-source.sh fills it; a configure
# that finds it empty fills it). Set KELVIX_SDL_SOURCE_DIR to an unpacked
# source tree of your own to build offline.
include(ExternalProject)
include(ProcessorCount)

set(KELVIX_SDL_SOURCE_DIR "" CACHE PATH "Unpacked SDL 1.2 sources (empty: the checkout's build/sdl-source)")

set(_sdl_root ${CMAKE_BINARY_DIR}/_deps/sdl)
set(_sdl_install ${_sdl_root}/install)
set(_sdl_library ${_sdl_install}/lib/libSDL.a)
ProcessorCount(_sdl_jobs)
if(_sdl_jobs EQUAL 0)
  set(_sdl_jobs 2)
endif()

if(KELVIX_SDL_SOURCE_DIR)
  set(_sdl_source ${KELVIX_SDL_SOURCE_DIR})
else()
  set(_sdl_source ${PROJECT_SOURCE_DIR}/build/sdl-source)
  if(NOT EXISTS ${_sdl_source}/configure)
    execute_process(COMMAND ${CMAKE_COMMAND} -DDESTINATION=${_sdl_source}
      -DWORK=${PROJECT_SOURCE_DIR}/build/sdl-download -P ${CMAKE_CURRENT_LIST_DIR}/sdl-source-fetch.cmake
      RESULT_VARIABLE _sdl_fetched)
    if(NOT _sdl_fetched EQUAL 0)
      message(FATAL_ERROR "No SDL 1.2 source in ${_sdl_source}")
    endif()
  endif()
endif()
if(NOT EXISTS ${_sdl_source}/configure)
  message(FATAL_ERROR "${_sdl_source} holds no SDL 1.2 source tree (no configure script)")
endif()

if(WIN32)
  set(_sdl_cflags "-O2 -g0")
  set(_sdl_platform --host=${KELVIX_MINGW_TRIPLE} --disable-directx --disable-pthreads --disable-pth)
else()
  # Position-independent: it is linked into the shared module.
  set(_sdl_cflags "-O2 -g0 -fPIC")
  set(_sdl_platform --enable-pthreads --disable-pth --disable-x11 --disable-dga --disable-video-x11
                    --disable-input-tslib --disable-esd --disable-pulseaudio --disable-alsa --disable-arts
                    --disable-nas --disable-oss)
endif()
ExternalProject_Add(kelvix_sdl_build
  PREFIX ${_sdl_root}
  SOURCE_DIR ${_sdl_source}
  BINARY_DIR ${_sdl_root}/build
  INSTALL_DIR ${_sdl_install}
  # Read, never written: built out of tree, so every build tree shares it.
  DOWNLOAD_COMMAND ""
  UPDATE_COMMAND ""
  PATCH_COMMAND ""
  CONFIGURE_COMMAND <SOURCE_DIR>/configure
    --prefix=<INSTALL_DIR> ${_sdl_platform}
    CC=${KELVIX_MODULE_C_DRIVER} CFLAGS=${_sdl_cflags}
    --disable-shared --enable-static
    --disable-audio --disable-video --disable-events --disable-joystick
    --disable-cdrom --disable-timers --disable-loadso --disable-cpuinfo
    --disable-assembly --disable-stdio-redirect --disable-rpath
  BUILD_COMMAND make -j${_sdl_jobs}
  INSTALL_COMMAND make install-hdrs install-lib
  BUILD_BYPRODUCTS ${_sdl_library}
  LOG_DOWNLOAD ON LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON
  LOG_OUTPUT_ON_FAILURE ON)

# The include folder must exist before the first build fills it.
file(MAKE_DIRECTORY ${_sdl_install}/include/SDL)

add_library(kelvix_sdl_static STATIC IMPORTED GLOBAL)
set_target_properties(kelvix_sdl_static PROPERTIES
  IMPORTED_LOCATION ${_sdl_library}
  INTERFACE_INCLUDE_DIRECTORIES ${_sdl_install}/include/SDL
  # SDL.h would otherwise rename every main() to SDL_main on Windows.
  INTERFACE_COMPILE_DEFINITIONS _SDL_main_h)
add_dependencies(kelvix_sdl_static kelvix_sdl_build)
if(NOT WIN32)
  find_package(Threads REQUIRED)
  set_property(TARGET kelvix_sdl_static APPEND PROPERTY INTERFACE_LINK_LIBRARIES Threads::Threads)
endif()
add_library(kelvix::sdl ALIAS kelvix_sdl_static)
