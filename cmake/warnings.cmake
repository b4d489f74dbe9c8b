# Warnings are errors for every target of the project.
add_library(kelvix_warnings INTERFACE)
if(MSVC)
  target_compile_options(kelvix_warnings INTERFACE /W4 /WX)
else()
  target_compile_options(kelvix_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wformat=2 -Werror
    $<$<COMPILE_LANGUAGE:CXX>:-fno-gnu-unique>)
endif()
