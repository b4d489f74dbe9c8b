# The module needs nothing but the C and C++ runtime: SDL is inside it, so a
# host that loads it maps no X11, audio or codec libraries. A program may be
# allowed a few libraries more, named as their sonames begin (libz for
# libz.so.1).
#   -DOBJDUMP=<objdump> -DMODULE=<path> [-DALLOW=<name>,<name>...]
execute_process(COMMAND "${OBJDUMP}" -p "${MODULE}" OUTPUT_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${MODULE}")
endif()
string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${out}")
set(others "")
string(REPLACE "," ";" ALLOW "${ALLOW}")
if(ALLOW)
  string(REPLACE ";" ", " ALLOW_TEXT "${ALLOW}")
  set(ALLOW_TEXT " and ${ALLOW_TEXT}")
endif()
foreach(entry IN LISTS needed)
  string(REGEX REPLACE "NEEDED +" "" name "${entry}")
  # The runtime, and the sanitizers' runtimes in their builds.
  if(NOT name MATCHES "^(libc|libm|libstdc\\+\\+|libgcc_s|ld-linux.*|libasan|libubsan|libtsan|libpthread|libdl|librt)\\.so")
    string(REGEX REPLACE "\\.so.*" "" base "${name}")
    list(FIND ALLOW "${base}" allowed)
    if(allowed EQUAL -1)
      list(APPEND others "${name}")
    endif()
  endif()
endforeach()
if(others)
  message(FATAL_ERROR "the module needs [${others}] beyond the runtime${ALLOW_TEXT}")
endif()
message(STATUS "needed: ${needed}")
