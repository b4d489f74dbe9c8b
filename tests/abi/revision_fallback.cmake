# Outside a git checkout the revision text falls back to seven hex digits.
#   -DSCRIPT=<make_revision.cmake> -DINPUT=<revision.cpp.in> -DWORK=<scratch dir>
file(REMOVE_RECURSE "${WORK}")
# Keep git from finding the checkout the build tree sits in.
set(ENV{GIT_CEILING_DIRECTORIES} "${WORK}")
file(MAKE_DIRECTORY "${WORK}/not-a-checkout")
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK}/not-a-checkout -DINPUT=${INPUT}
                        -DOUTPUT=${WORK}/revision.cpp -P ${SCRIPT}
                RESULT_VARIABLE status)
file(READ "${WORK}/revision.cpp" text)
if(NOT status EQUAL 0 OR NOT text MATCHES "\"[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]\"")
  message(FATAL_ERROR "bad fallback revision: ${text}")
endif()
message(STATUS "fallback revision ok")
