# SDL 1.2 as the target kelvix::sdl.
# Native builds take the system's libsdl1.2-dev through pkg-config; the
# Windows cross build links a static SDL built from Debian's sources.
if(CMAKE_CROSSCOMPILING AND WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/sdl-mingw.cmake)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KELVIX_SDL REQUIRED IMPORTED_TARGET sdl>=1.2)
  add_library(kelvix::sdl ALIAS PkgConfig::KELVIX_SDL)
endif()
