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
# source tree of your own to build offline. The library is built once per
# checkout for each compiler, flags and options, into build/sdl-cache/KEY
# (cmake/sdl-build.cmake): the native, sanitizer and package trees all
# build the same SDL (its flags are its own), so they share one.
include(ProcessorCount)

set(KELVIX_SDL_SOURCE_DIR "" CACHE PATH "Unpacked SDL 1.2 sources (empty: the checkout's build/sdl-source)")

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
set(_sdl_options --disable-shared --enable-static
  --disable-audio --disable-video --disable-events --disable-joystick
  --disable-cdrom --disable-timers --disable-loadso --disable-cpuinfo
  --disable-assembly --disable-stdio-redirect --disable-rpath ${_sdl_platform})

# The cache's name: everything that makes its library what it is.
execute_process(COMMAND ${KELVIX_MODULE_C_DRIVER} --version OUTPUT_VARIABLE _sdl_compiler_version
  RESULT_VARIABLE _sdl_compiler_status)
if(NOT _sdl_compiler_status EQUAL 0)
  message(FATAL_ERROR "cannot run ${KELVIX_MODULE_C_DRIVER} --version")
endif()
file(SHA1 ${_sdl_source}/configure _sdl_source_hash)
string(SHA1 _sdl_key "${KELVIX_MODULE_C_DRIVER}|${_sdl_compiler_version}|${_sdl_cflags}|${_sdl_options}|${_sdl_source_hash}")
string(SUBSTRING ${_sdl_key} 0 16 _sdl_key)
set(_sdl_install ${PROJECT_SOURCE_DIR}/build/sdl-cache/${_sdl_key})
set(_sdl_library ${_sdl_install}/lib/libSDL.a)
add_custom_command(OUTPUT ${_sdl_library}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${_sdl_source} -DCACHE=${_sdl_install} -DCC=${KELVIX_MODULE_C_DRIVER}
    -DCFLAGS=${_sdl_cflags} "-DOPTIONS=${_sdl_options}" -DJOBS=${_sdl_jobs}
    -P ${CMAKE_CURRENT_LIST_DIR}/sdl-build.cmake
  COMMENT "SDL 1.2 into ${_sdl_install}"
  VERBATIM)
add_custom_target(kelvix_sdl_build DEPENDS ${_sdl_library})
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
