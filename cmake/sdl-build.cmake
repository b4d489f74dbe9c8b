# cmake -DSOURCE=<dir> -DCACHE=<dir> -DCC=<compiler> -DCFLAGS=<flags>
#       -DOPTIONS=<configure options, ;-separated> -DJOBS=<n> -P sdl-build.cmake
# Builds libSDL.a and its headers into CACHE, once: build trees whose
# compiler, flags and options are the same share CACHE (cmake/sdl-static.cmake
# names it after them), and the first to get the lock builds it. The build
# happens in a scratch folder; the library is renamed into place last, so
# an interrupted build leaves no half-made library behind.
file(LOCK "${CACHE}.lock" GUARD PROCESS TIMEOUT 3600 RESULT_VARIABLE locked)
if(NOT locked STREQUAL "0")
  message(FATAL_ERROR "cannot lock ${CACHE}.lock: ${locked}")
endif()
if(EXISTS "${CACHE}/lib/libSDL.a")
  return()
endif()

set(work "${CACHE}.work")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}/build")
function(run_step name)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${work}/build"
    OUTPUT_FILE "${work}/${name}.log" ERROR_FILE "${work}/${name}.log" RESULT_VARIABLE status)
  if(NOT status STREQUAL "0")
    file(READ "${work}/${name}.log" log)
    string(LENGTH "${log}" length)
    if(length GREATER 4000)
      math(EXPR from "${length} - 4000")
      string(SUBSTRING "${log}" ${from} -1 log)
    endif()
    message(FATAL_ERROR "SDL 1.2: ${name} failed (${status}); the end of ${work}/${name}.log:\n${log}")
  endif()
endfunction()
run_step(configure "${SOURCE}/configure" "--prefix=${work}/install" ${OPTIONS} "CC=${CC}" "CFLAGS=${CFLAGS}")
run_step(build make -j${JOBS})
run_step(install make install-hdrs install-lib)

file(MAKE_DIRECTORY "${CACHE}/include" "${CACHE}/lib")
file(REMOVE_RECURSE "${CACHE}/include/SDL")
file(RENAME "${work}/install/include/SDL" "${CACHE}/include/SDL")
file(RENAME "${work}/install/lib/libSDL.a" "${CACHE}/lib/libSDL.a")
file(REMOVE_RECURSE "${work}")
