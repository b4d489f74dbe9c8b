# -DKELVIX_REVISION=abcdef0: the revision the module presents, for builds
# outside a git checkout (release tarballs, distribution packages). Unset,
# the module's own stamp (the checkout's commit) stays.
set(KELVIX_REVISION "" CACHE STRING "Revision stamp of the module: seven lowercase hex digits (empty: the git commit)")

if(KELVIX_REVISION)
  if(NOT KELVIX_REVISION MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
    message(FATAL_ERROR "KELVIX_REVISION must be seven lowercase hex digits, not '${KELVIX_REVISION}'")
  endif()
  # The stamped file is replaced in the module's sources by one made from
  # the same template with the given value; the git stamp is not compiled.
  set(stamped ${CMAKE_BINARY_DIR}/plugin/revision.cpp)
  set(given ${CMAKE_BINARY_DIR}/revision-given/revision.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/plugin/revision.cpp.in ${given} @ONLY)
  get_target_property(module_sources kelvix SOURCES)
  list(FIND module_sources "${stamped}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the module's sources no longer hold ${stamped}: update cmake/revision.cmake")
  endif()
  list(REMOVE_AT module_sources ${at})
  list(INSERT module_sources ${at} "${given}")
  set_property(TARGET kelvix PROPERTY SOURCES ${module_sources})
endif()
