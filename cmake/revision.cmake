# -DKELVIX_REVISION=abcdef0: the revision the module presents, for builds
# outside a git checkout (release tarballs, distribution packages). Unset,
# the module's own stamp (the checkout's commit) stays.
set(KELVIX_REVISION "" CACHE STRING "Revision stamp of the module: seven lowercase hex digits (empty: the git commit)")

if(KELVIX_REVISION)
  if(NOT KELVIX_REVISION MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
    message(FATAL_ERROR "KELVIX_REVISION must be seven lowercase hex digits, not '${KELVIX_REVISION}'")
  endif()
  # The stamped files (revision.cpp, and kelvix.rc on Windows) are replaced
  # in the module's sources by ones made from the same templates with the
  # given value; the git stamps are not compiled.
  set(stamps revision.cpp)
  if(WIN32)
    list(APPEND stamps kelvix.rc)
  endif()
  get_target_property(module_sources kelvix SOURCES)
  foreach(name IN LISTS stamps)
    set(stamped ${CMAKE_BINARY_DIR}/plugin/${name})
    set(given ${CMAKE_BINARY_DIR}/revision-given/${name})
    configure_file(${PROJECT_SOURCE_DIR}/plugin/${name}.in ${given} @ONLY)
    list(FIND module_sources "${stamped}" at)
    if(at LESS 0)
      message(FATAL_ERROR "the module's sources no longer hold ${stamped}: update cmake/revision.cmake")
    endif()
    list(REMOVE_AT module_sources ${at})
    list(INSERT module_sources ${at} "${given}")
  endforeach()
  set_property(TARGET kelvix PROPERTY SOURCES ${module_sources})
  if(WIN32)
    set_source_files_properties(${CMAKE_BINARY_DIR}/revision-given/kelvix.rc PROPERTIES
      OBJECT_DEPENDS ${CMAKE_BINARY_DIR}/plugin/version_resource.h)
  endif()
endif()
