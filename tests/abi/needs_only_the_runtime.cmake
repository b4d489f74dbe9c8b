# The module needs nothing but the C and C++ runtime: SDL is inside it, so a
# host that loads it maps no X11, audio or codec libraries.
#   -DOBJDUMP=<objdump> -DMODULE=<path>
execute_process(COMMAND "${OBJDUMP}" -p "${MODULE}" OUTPUT_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${MODULE}")
endif()
string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${out}")
set(others "")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE "NEEDED +" "" name "${entry}")
  # The runtime, and the sanitizers' runtimes in their builds.
  if(NOT name MATCHES "^(libc|libm|libstdc\\+\\+|libgcc_s|ld-linux.*|libasan|libubsan|libtsan|libpthread|libdl|librt)\\.so")
    list(APPEND others "${name}")
  endif()
endforeach()
if(others)
  message(FATAL_ERROR "the module needs [${others}] beyond the runtime")
endif()
message(STATUS "needed: ${needed}")
