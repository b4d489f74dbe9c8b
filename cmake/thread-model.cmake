# The compilers of what a host loads: the module, and in the tests the
# stand-ins for the monitoring programs' libraries. A host that reloads its
# plugins loads these again and again, so whatever their runtime takes at a
# load and never gives back adds up until the host dies. A toolchain whose
# default compilers have such a runtime names others for these in
# KELVIX_MODULE_C_COMPILER and KELVIX_MODULE_CXX_COMPILER (the mingw-w64 one:
# see cmake/toolchains/i686-w64-mingw32.cmake); without them everything is
# built with the build's own compilers.
#
#   kelvix_use_module_compilers(TARGET...)
#     Compiles and links the targets with the module's compilers.
#   kelvix_library_for_module_and_programs(NAME DEFINE)
#     DEFINE(NAME) defines a static library that programs link and the module
#     links too. Programs link NAME; the module links NAME_module, defined by
#     DEFINE(NAME_module) and built with the module's compilers where they
#     differ, else an alias of NAME.
#
# KELVIX_MODULE_C_DRIVER is the module's C compiler, for what is built outside
# CMake's targets (SDL, cmake/sdl-static.cmake).

set(KELVIX_MODULE_OWN_COMPILERS OFF)
if(KELVIX_MODULE_C_COMPILER OR KELVIX_MODULE_CXX_COMPILER)
  foreach(lang C CXX)
    if(NOT KELVIX_MODULE_${lang}_COMPILER)
      message(FATAL_ERROR "The toolchain names KELVIX_MODULE_C_COMPILER and KELVIX_MODULE_CXX_COMPILER together")
    endif()
    find_program(KELVIX_MODULE_${lang}_DRIVER NAMES ${KELVIX_MODULE_${lang}_COMPILER} NO_CACHE)
    if(NOT KELVIX_MODULE_${lang}_DRIVER)
      message(FATAL_ERROR "No ${KELVIX_MODULE_${lang}_COMPILER}, which the toolchain builds the module with")
    endif()
  endforeach()
  set(KELVIX_MODULE_OWN_COMPILERS ON)
  message(STATUS "The module and the stand-ins: ${KELVIX_MODULE_CXX_DRIVER}")
else()
  set(KELVIX_MODULE_C_DRIVER ${CMAKE_C_COMPILER})
endif()

function(kelvix_use_module_compilers)
  if(NOT KELVIX_MODULE_OWN_COMPILERS)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    foreach(lang C CXX)
      set(launcher ${PROJECT_SOURCE_DIR}/cmake/compile-with.sh ${KELVIX_MODULE_${lang}_DRIVER} ${CMAKE_${lang}_COMPILER})
      set_target_properties(${target} PROPERTIES
        ${lang}_COMPILER_LAUNCHER "${launcher}"
        ${lang}_LINKER_LAUNCHER "${launcher}")
    endforeach()
  endforeach()
endfunction()

function(kelvix_library_for_module_and_programs name define)
  cmake_language(CALL ${define} ${name})
  if(KELVIX_MODULE_OWN_COMPILERS)
    cmake_language(CALL ${define} ${name}_module)
    kelvix_use_module_compilers(${name}_module)
  else()
    add_library(${name}_module ALIAS ${name})
  endif()
endfunction()
