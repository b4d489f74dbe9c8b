# kelvix-sfpublish.service: the publisher as a system service.
set(KELVIX_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
  "Where the systemd unit is installed (relative to the prefix, or absolute: /lib/systemd/system for Debian packages)")
if(TARGET kelvix-sfpublish)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    set(KELVIX_SFPUBLISH_PATH ${CMAKE_INSTALL_BINDIR}/kelvix-sfpublish)
  else()
    set(KELVIX_SFPUBLISH_PATH ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kelvix-sfpublish)
  endif()
  set(unit ${CMAKE_BINARY_DIR}/systemd/kelvix-sfpublish.service)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/kelvix-sfpublish.service.in ${unit} @ONLY)
  install(FILES ${unit} DESTINATION ${KELVIX_SYSTEMD_UNIT_DIR} COMPONENT tools)

  find_program(KELVIX_SYSTEMD_ANALYZE systemd-analyze)
  if(KELVIX_BUILD_TESTS AND KELVIX_SYSTEMD_ANALYZE)
    add_test(NAME install.service_unit_verifies
      COMMAND ${PROJECT_SOURCE_DIR}/tests/install/service_unit_test.sh ${unit} $<TARGET_FILE:kelvix-sfpublish>)
    set_tests_properties(install.service_unit_verifies PROPERTIES TIMEOUT 60)
  endif()
endif()
