# SDL 1.2 as the target kelvix::sdl, linked statically into the module on
# every platform (cmake/sdl-static.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/sdl-static.cmake)
if(CMAKE_CROSSCOMPILING AND WIN32 AND KELVIX_BUILD_TESTS)
  # GoogleTest for the same target, from the sources Debian ships.
  include(${CMAKE_CURRENT_LIST_DIR}/gtest-mingw.cmake)
endif()
