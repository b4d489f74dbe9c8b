# Manual pages and shell completion, made at build time from one source
# each: kelvix-host(1) and kelvix-sfpublish(1) from the programs' own --help
# (help2man, with the extra sections in docs/man/*.h2m), kelvix(7) from the
# host-author guide docs/host-guide.md. Installed gzipped, as Debian wants.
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
    set(page ${man_dir}/kelvix.7)
    add_custom_command(OUTPUT ${page}
      COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/md2man.py
        ${PROJECT_SOURCE_DIR}/docs/host-guide.md ${page} kelvix 7 ${PROJECT_VERSION}
      DEPENDS ${PROJECT_SOURCE_DIR}/docs/host-guide.md ${PROJECT_SOURCE_DIR}/tools/md2man.py
      COMMENT "Writing kelvix(7) from docs/host-guide.md"
      VERBATIM)
    kelvix_gzip_page(${page} 7 dev)
    add_custom_target(kelvix-guide-man ALL DEPENDS ${page}.gz)
  endif()

  # bash loads a completion by the command's name.
  foreach(program kelvix-host kelvix-sfpublish)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/kelvix.bash-completion
      DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program} COMPONENT tools)
  endforeach()
endif()
