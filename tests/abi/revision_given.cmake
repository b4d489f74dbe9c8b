# -DKELVIX_REVISION=HEX7 stamps the module with the packager's revision in
# place of the checkout's commit; anything but seven lowercase hex digits is
# refused when configuring. Configures (never builds) a scratch tree.
#   -DSOURCE_DIR=<checkout> -DWORK=<scratch dir> -DGENERATOR=<generator>
function(configure_with revision result_var)
  file(REMOVE_RECURSE "${WORK}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK}" -G "${GENERATOR}"
                          -DKELVIX_REVISION=${revision} -DKELVIX_BUILD_TESTS=OFF
                          -DKELVIX_BUILD_HOST=OFF -DKELVIX_BUILD_PROVIDERS=OFF
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result_var} "${status}" PARENT_SCOPE)
  set(configure_output "${out}" PARENT_SCOPE)
endfunction()

configure_with(abcdef0 status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring with KELVIX_REVISION=abcdef0 failed:\n${configure_output}")
endif()
file(READ "${WORK}/revision-given/revision.cpp" given)
if(NOT given MATCHES "\"abcdef0\"")
  message(FATAL_ERROR "the given revision is not stamped: ${given}")
endif()
# The module compiles the given stamp, not the checkout's.
file(GLOB_RECURSE build_files "${WORK}/build.ninja" "${WORK}/CMakeFiles/*.make" "${WORK}/plugin/CMakeFiles/*/build.make")
set(compiles_given FALSE)
foreach(f IN LISTS build_files)
  file(READ "${f}" text)
  if(text MATCHES "revision-given/revision\\.cpp")
    set(compiles_given TRUE)
  endif()
  if(text MATCHES "plugin/revision\\.cpp\\.o")
    message(FATAL_ERROR "the module still compiles the checkout's stamp (${f})")
  endif()
endforeach()
if(NOT compiles_given)
  message(FATAL_ERROR "the module does not compile revision-given/revision.cpp")
endif()

foreach(bad ABCDEF0 abcdef abcdef01)
  configure_with("${bad}" status)
  if(status EQUAL 0 OR NOT configure_output MATCHES "seven lowercase hex digits")
    message(FATAL_ERROR "KELVIX_REVISION='${bad}' was accepted:\n${configure_output}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
message(STATUS "given revision ok")
