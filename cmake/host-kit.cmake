# What a host author builds against: find_package(kelvix) and pkg-config
# kelvix, both naming the header and the installed module's folder, plus the
# licence. Installed into the "dev" component.
include(CMakePackageConfigHelpers)

set(KELVIX_MODULE_FILE_NAME kelvix${CMAKE_SHARED_MODULE_SUFFIX})
set(KELVIX_HOST_LOADER_LIBS "${CMAKE_DL_LIBS}")
set(KELVIX_HOST_LOADER_PC_LIBS "")
foreach(lib IN LISTS CMAKE_DL_LIBS)
  string(APPEND KELVIX_HOST_LOADER_PC_LIBS "-l${lib} ")
endforeach()

set(kit_dir ${CMAKE_BINARY_DIR}/host-kit)
set(KELVIX_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kelvix)
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/packaging/kelvixConfig.cmake.in ${kit_dir}/kelvixConfig.cmake
  INSTALL_DESTINATION ${KELVIX_CMAKE_INSTALL_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR KELVIX_MODULE_INSTALL_DIR)
# 0.x: only a matching minor version promises the same ABI.
write_basic_package_version_file(${kit_dir}/kelvixConfigVersion.cmake
  COMPATIBILITY SameMinorVersion ARCH_INDEPENDENT)
install(FILES ${kit_dir}/kelvixConfig.cmake ${kit_dir}/kelvixConfigVersion.cmake
  DESTINATION ${KELVIX_CMAKE_INSTALL_DIR} COMPONENT dev)

# The .pc file finds its prefix from its own folder, so an installation
# moved elsewhere (or made with --prefix) still points at itself.
set(KELVIX_PC_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH KELVIX_PC_TO_PREFIX /prefix/${KELVIX_PC_INSTALL_DIR} /prefix)
string(REGEX REPLACE "/$" "" KELVIX_PC_TO_PREFIX "${KELVIX_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/kelvix.pc.in ${kit_dir}/kelvix.pc @ONLY)
install(FILES ${kit_dir}/kelvix.pc DESTINATION ${KELVIX_PC_INSTALL_DIR} COMPONENT dev)

install(FILES ${PROJECT_SOURCE_DIR}/examples/minimal-host.c ${PROJECT_SOURCE_DIR}/examples/minimal-host-win32.c
  DESTINATION ${KELVIX_DEV_DOCDIR}/examples COMPONENT dev)
