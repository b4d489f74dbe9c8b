# Manual pages and shell completion, made at build time from one source
# each: kelvix-host(1) and kelvix-sfpublish(1) from the programs' own --help
# (help2man, with the extra sections in docs/man/*.h2m), kelvix(7) from the
# host-author guide docs/host-guide.md, kelvix-sensors(7) on the sensor
# descriptions from docs/man/kelvix-sensors.7.md. Installed gzipped, as
# Debian wants.
find_program(KELVIX_HELP2MAN help2man)
find_package(Python3 COMPONENTS Interpreter)
set(man_dir ${CMAKE_BINARY_DIR}/man)

function(kelvix_gzip_page page section component)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND gzip -9nkf ${page}
    DEPENDS ${page}
    VERBATIM)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()

# kelvix_program_page(TARGET COMPONENT): TARGET(1) from `TARGET --help`.
function(kelvix_program_page target component)
  set(page ${man_dir}/${target}.1)
  set(include ${PROJECT_SOURCE_DIR}/docs/man/${target}.h2m)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8
      ${KELVIX_HELP2MAN} --no-info --no-discard-stderr
        --version-string=${PROJECT_VERSION}
        --include=${include}
        --source=kelvix
        --output=${page}
        $<TARGET_FILE:${target}>
    DEPENDS ${target} ${include}
    COMMENT "Writing ${target}(1) from its --help"
    VERBATIM)
  kelvix_gzip_page(${page} 1 ${component})
  add_custom_target(${target}-man ALL DEPENDS ${page}.gz)
endfunction()

# kelvix_markdown_page(NAME SECTION SOURCE COMPONENT): NAME(SECTION) from the
# Markdown file SOURCE (relative to the source tree), by tools/md2man.py.
function(kelvix_markdown_page name section source component)
  set(page ${man_dir}/${name}.${section})
  add_custom_command(OUTPUT ${page}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/md2man.py
      ${PROJECT_SOURCE_DIR}/${source} ${page} ${name} ${section} ${PROJECT_VERSION}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source} ${PROJECT_SOURCE_DIR}/tools/md2man.py
    COMMENT "Writing ${name}(${section}) from ${source}"
    VERBATIM)
  kelvix_gzip_page(${page} ${section} ${component})
  add_custom_target(${name}-${section}-man ALL DEPENDS ${page}.gz)
endfunction()

if(NOT WIN32)
  file(MAKE_DIRECTORY ${man_dir})
  if(KELVIX_HELP2MAN)
    if(TARGET kelvix-host)
      kelvix_program_page(kelvix-host tools)
    endif()
    if(TARGET kelvix-sfpublish)
      kelvix_program_page(kelvix-sfpublish tools)
    endif()
  else()
    message(WARNING "help2man not found (apt-get install help2man): no kelvix-host(1), kelvix-sfpublish(1)")
  endif()
  if(Python3_Interpreter_FOUND)
    kelvix_markdown_page(kelvix 7 docs/host-guide.md dev)
    kelvix_markdown_page(kelvix-sensors 7 docs/man/kelvix-sensors.7.md tools)
  endif()

  if(KELVIX_BUILD_TESTS AND KELVIX_HELP2MAN AND Python3_Interpreter_FOUND AND TARGET kelvix-host AND TARGET kelvix-sfpublish)
    add_test(NAME install.manual_pages_name_what_the_programs_write
      COMMAND ${PROJECT_SOURCE_DIR}/tests/install/manual_pages_test.sh ${man_dir}
        $<TARGET_FILE:kelvix-host> $<TARGET_FILE:kelvix-sfpublish> ${PROJECT_SOURCE_DIR}/providers/samples)
    set_tests_properties(install.manual_pages_name_what_the_programs_write PROPERTIES TIMEOUT 120)
  endif()

  # Each package's own documentation folder: the user's README, the
  # providers' reference (the description format, the publisher, the sample
  # machines) with the packages that ship them, and kelvix-host's guide with
  # the tools.
  set(readme ${PROJECT_SOURCE_DIR}/README.md)
  set(providers_readme ${PROJECT_SOURCE_DIR}/providers/README.md)
  install(FILES ${readme} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kelvix COMPONENT plugin)
  install(FILES ${providers_readme} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kelvix
    RENAME README.providers.md COMPONENT plugin)
  install(FILES ${readme} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kelvix-tools COMPONENT tools)
  install(FILES ${providers_readme} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kelvix-tools
    RENAME README.providers.md COMPONENT tools)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/kelvix-host.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kelvix-tools
    COMPONENT tools)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/host-guide.md DESTINATION ${KELVIX_DEV_DOCDIR} COMPONENT dev)
  install(FILES ${providers_readme} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kelvix-samples
    RENAME README.md COMPONENT samples)

  # bash loads a completion by the command's name.
  foreach(program kelvix-host kelvix-sfpublish)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/kelvix.bash-completion
      DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program} COMPONENT tools)
  endforeach()
endif()
