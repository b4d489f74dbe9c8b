# Writes revision.cpp with the checkout's commit as seven lowercase hex digits,
# or a fixed fallback outside a git checkout, and on Windows builds the DLL's
# version resource with the same revision. Rewrites a file only when its text
# changes, so an unchanged commit rebuilds nothing.
#   -DSOURCE_DIR=<checkout> -DINPUT=<revision.cpp.in> -DOUTPUT=<revision.cpp>
#   [-DRC_INPUT=<kelvix.rc.in> -DRC_OUTPUT=<kelvix.rc>]
set(KELVIX_REVISION "0000000")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --verify --short=7 HEAD
    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0)
    string(TOLOWER "${commit}" commit)
    string(SUBSTRING "${commit}" 0 7 commit)
    if(commit MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
      set(KELVIX_REVISION "${commit}")
    endif()
  endif()
endif()
function(stamp input output)
  configure_file("${input}" "${output}.tmp" @ONLY)
  file(COPY_FILE "${output}.tmp" "${output}" ONLY_IF_DIFFERENT)
  file(REMOVE "${output}.tmp")
endfunction()
stamp("${INPUT}" "${OUTPUT}")
if(RC_INPUT)
  stamp("${RC_INPUT}" "${RC_OUTPUT}")
endif()
