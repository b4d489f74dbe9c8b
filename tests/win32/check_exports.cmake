# cmake -DOBJDUMP=<objdump> -DMODULE=<kelvix.dll> -DCORETEMP=<Core Temp stand-in> -DENTRY=<its entry>
#       -DGPU=<GPU stand-in> -P check_exports.cmake
# The DLL as users get it: `init` exported undecorated and none of the
# project's own symbols beside it (the static SDL's interface functions,
# which SDL marks for export, may be listed); only kernel32 and msvcrt
# imported.
# Also checks that the Core Temp stand-in exports its stdcall entry under
# the undecorated name, as the real library does, and that none of the
# three imports TlsAlloc without TlsFree, the mark of a runtime that takes a
# thread-local slot it can never give back (the winpthreads of the posix
# thread model takes one at every load; the cycles case of unload_test.cpp
# counts the slots themselves).
cmake_minimum_required(VERSION 3.25)

function(read_table file exports_var imports_var)
  set(functions_var ${ARGV3})
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${file} failed")
  endif()
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]*\n)*" names "${dump}")
  string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^\n]+" rows "${names}")
  set(exports "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\t\\[ *[0-9]+\\] " "" name "${row}")
    list(APPEND exports "${name}")
  endforeach()
  string(REGEX MATCHALL "DLL Name: [^\n]+" dlls "${dump}")
  set(imports "")
  foreach(dll IN LISTS dlls)
    string(REPLACE "DLL Name: " "" dll "${dll}")
    string(TOLOWER "${dll}" dll)
    list(APPEND imports "${dll}")
  endforeach()
  set(${exports_var} "${exports}" PARENT_SCOPE)
  set(${imports_var} "${imports}" PARENT_SCOPE)
  if(functions_var)
    # Rows of the import tables: "<vma>\t<hint>  <name>".
    string(REGEX MATCHALL "\n\t[0-9a-f]+\t +[0-9]+  [A-Za-z0-9_@]+" rows "${dump}")
    set(functions "")
    foreach(row IN LISTS rows)
      string(REGEX REPLACE ".*  " "" name "${row}")
      list(APPEND functions "${name}")
    endforeach()
    set(${functions_var} "${functions}" PARENT_SCOPE)
  endif()
endfunction()

function(check_thread_local_slots file label)
  read_table(${file} exports imports functions)
  if("TlsAlloc" IN_LIST functions AND NOT "TlsFree" IN_LIST functions)
    set(failures ${failures} "${label} imports TlsAlloc and no TlsFree: every load takes a thread-local slot for good"
        PARENT_SCOPE)
  endif()
endfunction()

set(failures "")

read_table(${MODULE} exports imports)
if(NOT "init" IN_LIST exports)
  list(APPEND failures "kelvix.dll does not export init undecorated (exports: ${exports})")
endif()
foreach(name IN LISTS exports)
  if(NOT name STREQUAL "init" AND NOT name MATCHES "^SDL_[A-Za-z0-9_]+$")
    list(APPEND failures "kelvix.dll exports ${name}")
  endif()
endforeach()
# user32 is loaded only on the fatal path, never imported.
set(system_dlls kernel32.dll msvcrt.dll)
foreach(dll IN LISTS imports)
  if(NOT dll IN_LIST system_dlls)
    list(APPEND failures "kelvix.dll imports ${dll}, which it may not import")
  endif()
endforeach()

read_table(${CORETEMP} exports imports)
if(NOT "${ENTRY}" IN_LIST exports)
  list(APPEND failures "the Core Temp stand-in does not export ${ENTRY} undecorated (exports: ${exports})")
endif()
foreach(name IN LISTS exports)
  if(name MATCHES "^${ENTRY}@")
    list(APPEND failures "the Core Temp stand-in exports the decorated ${name}")
  endif()
endforeach()

check_thread_local_slots(${MODULE} kelvix.dll)
check_thread_local_slots(${CORETEMP} "the Core Temp stand-in")
check_thread_local_slots(${GPU} "the GPU stand-in")

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Export table check failed:\n  ${text}")
endif()
message(STATUS "kelvix.dll: init plus SDL's interface exported; imports ${imports}")
