# Writes revision.cpp with the checkout's commit as seven lowercase hex digits,
# or a fixed fallback outside a git checkout. Rewrites the file only when the
# text changes, so an unchanged commit rebuilds nothing.
#   -DSOURCE_DIR=<checkout> -DINPUT=<revision.cpp.in> -DOUTPUT=<revision.cpp>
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
configure_file("${INPUT}" "${OUTPUT}.tmp" @ONLY)
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
