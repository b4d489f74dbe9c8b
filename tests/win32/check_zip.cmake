# The Windows artifact holds the DLL, stripped of debug information, and the
# files a host author needs beside it, at the top of the archive. The DLL's
# debug information is in kelvix.dll.debug beside the zip, which the DLL
# names in its debug link.
#   -DZIP=<kelvix-VERSION-win32.zip> -DDEBUG_FILE=<kelvix.dll.debug> -DOBJDUMP=<objdump>
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf "${ZIP}" OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot list ${ZIP}")
endif()
string(REPLACE "\n" ";" entries "${listing}")
list(REMOVE_ITEM entries "")
list(SORT entries)
set(expected LICENSE README-windows.txt kelvix.dll kelvix.h minimal-host-win32.c)
if(NOT entries STREQUAL expected)
  message(FATAL_ERROR "${ZIP} holds '${entries}', not '${expected}'")
endif()
set(work ${CMAKE_CURRENT_BINARY_DIR}/check-zip)
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${ZIP}" WORKING_DIRECTORY "${work}")
execute_process(COMMAND "${OBJDUMP}" -h "${work}/kelvix.dll" OUTPUT_VARIABLE sections RESULT_VARIABLE status)
file(REMOVE_RECURSE "${work}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} cannot read kelvix.dll from ${ZIP}")
endif()
string(REGEX MATCHALL "[ \t]\\.debug_[a-z_]+" debug_sections "${sections}")
if(debug_sections)
  message(FATAL_ERROR "kelvix.dll in ${ZIP} carries debug sections:${debug_sections}")
endif()
# A debugger finds the symbols through the debug link, in the file beside
# the zip, which holds them.
if(NOT sections MATCHES "[ \t]\\.gnu_debuglink")
  message(FATAL_ERROR "kelvix.dll in ${ZIP} has no .gnu_debuglink to its debug file")
endif()
execute_process(COMMAND "${OBJDUMP}" -h "${DEBUG_FILE}" OUTPUT_VARIABLE debug_file_sections RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT debug_file_sections MATCHES "[ \t]\\.debug_info")
  message(FATAL_ERROR "${DEBUG_FILE} is missing or holds no .debug_info")
endif()
message(STATUS "zip ok: ${entries}")
