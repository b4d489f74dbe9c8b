# kelvix-sfpublish.service: the publisher as a system service.
set(KELVIX_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
  "Where the systemd unit is installed (relative to the prefix, or absolute: /lib/systemd/system for Debian packages)")
if(TARGET kelvix-sfpublish)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    set(KELVIX_SFPUBLISH_PATH ${CMAKE_INSTALL_BINDIR}/kelvix-sfpublish)
  else()
    set(KELVIX_SFPUBLISH_PATH ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kelvix-sfpublish)
  endif()
  # Its options, in the Debian convention's place (/etc/default for a /usr
  # prefix: GNUInstallDirs' full sysconfdir).
  set(KELVIX_SFPUBLISH_DEFAULTS_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default)
  set(KELVIX_SFPUBLISH_DEFAULTS ${KELVIX_SFPUBLISH_DEFAULTS_DIR}/kelvix-sfpublish)
  set(unit ${CMAKE_BINARY_DIR}/systemd/kelvix-sfpublish.service)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/kelvix-sfpublish.service.in ${unit} @ONLY)
  install(FILES ${unit} DESTINATION ${KELVIX_SYSTEMD_UNIT_DIR} COMPONENT tools)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/kelvix-sfpublish.default DESTINATION ${KELVIX_SFPUBLISH_DEFAULTS_DIR}
    RENAME kelvix-sfpublish COMPONENT tools)
  # A file of /etc is the administrator's once installed: an upgrade asks
  # before replacing an edited one.
  file(WRITE ${CMAKE_BINARY_DIR}/debian-control/tools/conffiles "${KELVIX_SFPUBLISH_DEFAULTS}\n")
  # The maintainer scripts that enable, stop, restart and purge the service
  # the way debhelper's do for Debian's own units.
  set(scripts ${PROJECT_SOURCE_DIR}/packaging/debian/kelvix-tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian-control/tools/conffiles
    ${scripts}/postinst ${scripts}/prerm ${scripts}/postrm)

  find_program(KELVIX_SYSTEMD_ANALYZE systemd-analyze)
  if(KELVIX_BUILD_TESTS AND KELVIX_SYSTEMD_ANALYZE)
    add_test(NAME install.service_unit_verifies
      COMMAND ${PROJECT_SOURCE_DIR}/tests/install/service_unit_test.sh ${unit} $<TARGET_FILE:kelvix-sfpublish>
        ${PROJECT_SOURCE_DIR}/packaging/kelvix-sfpublish.default)
    set_tests_properties(install.service_unit_verifies PROPERTIES TIMEOUT 60)
    add_test(NAME install.service_unit_is_hardened
      COMMAND ${PROJECT_SOURCE_DIR}/tests/install/service_hardening_test.sh ${unit})
    set_tests_properties(install.service_unit_is_hardened PROPERTIES TIMEOUT 60)
    # Under a real systemd, booted in a container: needs root and
    # systemd-nspawn. Not with a sanitizer: its runtime makes calls the
    # shipped program does not (LeakSanitizer's exit check fails behind the
    # unit's system call filter).
    find_program(KELVIX_SYSTEMD_NSPAWN systemd-nspawn)
    execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(KELVIX_SYSTEMD_NSPAWN AND uid STREQUAL "0" AND NOT KELVIX_SANITIZE)
      add_test(NAME install.service_runs_under_systemd
        COMMAND ${PROJECT_SOURCE_DIR}/tests/install/service_under_systemd_test.sh ${unit}
          $<TARGET_FILE_DIR:kelvix-sfpublish> ${PROJECT_SOURCE_DIR}/providers/samples)
      set_tests_properties(install.service_runs_under_systemd PROPERTIES TIMEOUT 180 LABELS external)
    endif()
  endif()
endif()
