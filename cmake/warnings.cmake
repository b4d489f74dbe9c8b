# The project's warnings, for every target; errors with KELVIX_WERROR.
add_library(kelvix_warnings INTERFACE)
if(MSVC)
  target_compile_options(kelvix_warnings INTERFACE /W4 $<$<BOOL:${KELVIX_WERROR}>:/WX>)
else()
  target_compile_options(kelvix_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wformat=2 $<$<BOOL:${KELVIX_WERROR}>:-Werror>
    $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-fno-gnu-unique>)
endif()
