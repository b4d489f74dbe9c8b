# nlohmann-json (Debian's nlohmann-json3-dev) as the target
# kelvix::nlohmann_json. Natively through its package. The Windows build
# cannot take the package's include folder, /usr/include, without the
# native C library's headers in it: there the header tree is copied into
# the build tree, the library being headers only.
if(TARGET kelvix::nlohmann_json)
  return()
endif()
if(NOT CMAKE_CROSSCOMPILING)
  find_package(nlohmann_json 3 REQUIRED)
  add_library(kelvix::nlohmann_json ALIAS nlohmann_json::nlohmann_json)
  return()
endif()

find_path(KELVIX_NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp
  PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT KELVIX_NLOHMANN_JSON_INCLUDE_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev (tools/install-deps.sh)")
endif()
set(_nlohmann_include ${CMAKE_BINARY_DIR}/_deps/nlohmann_json/include)
file(COPY ${KELVIX_NLOHMANN_JSON_INCLUDE_DIR}/nlohmann DESTINATION ${_nlohmann_include})
add_library(kelvix_nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(kelvix_nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_nlohmann_include})
add_library(kelvix::nlohmann_json ALIAS kelvix_nlohmann_json)
