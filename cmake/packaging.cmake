# Debian packages with CPack (tools/package.sh): one package per install
# component, made from the same install rules as `cmake --install`.
#   kelvix          the module and the two provider libraries beside it
#   kelvix-tools    kelvix-host, kelvix-sfpublish and its service, manuals, completion
#   kelvix-dev      find_package(kelvix), kelvix.pc, kelvix(7), the examples
#   kelvix-samples  the recorded sample machines
# On Windows builds: the zip of kelvix.dll with its README (target windows-zip,
# part of every mingw build), and beside it the DLL's debug information,
# kelvix.dll.debug.
set(KELVIX_MAINTAINER "kelvix developers <kelvix@example.org>")

if(WIN32)
  set(zip ${CMAKE_BINARY_DIR}/kelvix-${PROJECT_VERSION}-win32.zip)
  set(stage ${CMAKE_BINARY_DIR}/windows-zip)
  set(debug_file ${CMAKE_BINARY_DIR}/kelvix.dll.debug)
  add_custom_command(OUTPUT ${zip} ${debug_file}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:kelvix> ${PROJECT_SOURCE_DIR}/packaging/README-windows.txt
      ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/include/kelvix/kelvix.h
      ${PROJECT_SOURCE_DIR}/examples/minimal-host-win32.c ${stage}
    # The zip's DLL carries no symbols; they go to kelvix.dll.debug beside
    # the zip, for debugging a host's crash, which the DLL's debug link names.
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${stage}/kelvix.dll ${debug_file}
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --strip-unneeded --add-gnu-debuglink=${debug_file} ${stage}/kelvix.dll
    COMMAND ${CMAKE_COMMAND} -E chdir ${stage}
      ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip
        kelvix.dll README-windows.txt LICENSE kelvix.h minimal-host-win32.c
    DEPENDS kelvix ${PROJECT_SOURCE_DIR}/packaging/README-windows.txt
    COMMENT "Zipping kelvix.dll"
    VERBATIM)
  add_custom_target(windows-zip ALL DEPENDS ${zip})
  if(KELVIX_BUILD_TESTS)
    add_test(NAME win32.dll_zip_holds_the_dll_and_its_readme
      COMMAND ${CMAKE_COMMAND} -DZIP=${zip} -DDEBUG_FILE=${debug_file} -DOBJDUMP=${CMAKE_OBJDUMP} -P ${PROJECT_SOURCE_DIR}/tests/win32/check_zip.cmake)
    set_tests_properties(win32.dll_zip_holds_the_dll_and_its_readme PROPERTIES TIMEOUT 60)
  endif()
  return()
endif()

# Debian wants a copyright file and a changelog in every package's own
# documentation folder; only package builds (-DKELVIX_DEBIAN_PACKAGES=ON)
# install them.
option(KELVIX_DEBIAN_PACKAGES "Install the per-package Debian documentation files" OFF)
if(KELVIX_DEBIAN_PACKAGES)
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(debian_doc ${CMAKE_BINARY_DIR}/debian-doc)
  foreach(component plugin tools dev samples)
    if(component STREQUAL plugin)
      set(package kelvix)
    else()
      set(package kelvix-${component})
    endif()
    set(KELVIX_PACKAGE ${package})
    configure_file(${PROJECT_SOURCE_DIR}/packaging/debian-copyright.in ${debian_doc}/${package}/copyright @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/debian-changelog.in ${debian_doc}/${package}/changelog @ONLY)
    execute_process(COMMAND gzip -9nf ${debian_doc}/${package}/changelog)
    install(FILES ${debian_doc}/${package}/copyright ${debian_doc}/${package}/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian/kelvix-samples
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT samples)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KELVIX_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://example.org/kelvix")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL plugin tools dev samples)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

# Each package's Description: its own synopsis on the first line, then its
# long description (CPack indents it). No CPACK_PACKAGE_DESCRIPTION_SUMMARY:
# CPack would put that one line before every package's own.
set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME kelvix)
set(CPACK_DEBIAN_PLUGIN_DESCRIPTION "hardware-temperature plugin module and its Linux providers
kelvix is a plugin that host programs load to get the machine's
temperatures as events, read on its own thread from SpeedFan's shared
record, the Core Temp library or the GPU library. This package holds the
module and, beside it, Linux providers of those libraries that read the
kernel's hardware-monitoring sensors (/sys/class/hwmon) and describe each
sensor they report.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kelvix-tools)
set(CPACK_COMPONENT_TOOLS_DEPENDS plugin)
# kelvix-host links none of the libraries of --serve and --web-config: it
# loads them at run time, where dpkg-shlibdeps cannot see them, so they are
# named here, at the versions that have the functions it looks up: zlib
# (deflateBound), libyaml, libcrypt (libxcrypt's crypt_rn and
# crypt_gensalt_rn), and libssl (with libcrypto, which it depends on).
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS
  "zlib1g (>= 1:1.2.0), libyaml-0-2 (>= 0.2.5), libcrypt1 (>= 1:4.1.0), libssl3")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "command-line host and sensor publisher for the kelvix plugin
kelvix-host loads the kelvix plugin and shows the machine's temperatures as
a table, as JSON, in the Prometheus text format, as a monitoring plugin's
status line, or as an HTTP server with /metrics and a live page.
kelvix-sfpublish publishes the kernel's sensors in SpeedFan's shared record
for the plugin's speedfan source, as a command or as the service
kelvix-sfpublish.service (installed disabled). Prometheus alerting rules
for the metrics come with them.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME kelvix-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_DEV_DEPENDS plugin)
set(CPACK_DEBIAN_DEV_DESCRIPTION "development files for programs that host the kelvix plugin
The C header of the host ABI, the CMake package (find_package(kelvix),
target kelvix::abi), the pkg-config file kelvix.pc, the manual page
kelvix(7) on writing a host, and complete example hosts in C for Linux and
Windows.")

set(CPACK_DEBIAN_SAMPLES_PACKAGE_NAME kelvix-samples)
set(CPACK_DEBIAN_SAMPLES_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_SAMPLES_DESCRIPTION "recorded sample machines for trying kelvix without their hardware
Five machines laid out the way the kernel lays out /sys, with a /proc/stat
snapshot each: a two-socket Intel server, an AMD desktop with a discrete
GPU, a laptop, a workstation and an ARM board. Point KELVIX_SYSFS_ROOT and
KELVIX_PROC_STAT at one to see it through kelvix-host or kelvix-sfpublish.")

include(CPack)
