# Test helpers: GoogleTest from the system (native) or built for the target
# (cross builds provide the GTest:: targets before this file is included).
if(NOT TARGET GTest::gtest)
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

set(KELVIX_TEST_TIMEOUT 60 CACHE STRING "Seconds before one test is failed as hung")

# kelvix_private_shm(TARGET)
# Every test of the executable TARGET runs in a mount namespace of its own with
# an empty private /dev/shm (tools/with-private-shm.sh): tests of the
# machine-wide record "/SFSharedMemory_ALM" then never meet another run on
# the machine, nor each other, and may run in parallel. Native builds only;
# under Wine the record is a named mapping of the test's own wineserver.
function(kelvix_private_shm target)
  if(NOT WIN32)
    set_target_properties(${target} PROPERTIES
      CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tools/with-private-shm.sh)
  endif()
endfunction()

# Whatever every Windows test program links: also for programs that are no
# gtest suite but load the module.
function(kelvix_test_program name)
  if(TARGET kelvix_test_thread_guard)
    target_link_libraries(${name} PRIVATE kelvix_test_thread_guard)
  endif()
endfunction()

# kelvix_add_gtest(NAME SOURCES ... [LIBRARIES ...] [ENVIRONMENT VAR=VALUE ...]
#                  [RESOURCE_LOCK NAME ...] [PRIVATE_SHM] [TIMEOUT SECONDS])
# One GoogleTest executable; each test case becomes a ctest test with a timeout.
function(kelvix_add_gtest name)
  cmake_parse_arguments(ARG "PRIVATE_SHM" "TIMEOUT" "SOURCES;LIBRARIES;ENVIRONMENT;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gtest_main kelvix_warnings)
  kelvix_test_program(${name})
  if(ARG_PRIVATE_SHM)
    kelvix_private_shm(${name})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${KELVIX_TEST_TIMEOUT})
  endif()
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()
