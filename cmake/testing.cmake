# Test helpers: GoogleTest from the system (native) or built for the target
# (cross builds provide the GTest:: targets before this file is included).
if(NOT TARGET GTest::gtest)
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# How many times slower than a native build this build runs the tests: the
# tests' bounded waits (test_time_scale(), tests/support/test_time.h) and
# the default timeout are multiplied by it. The sanitizers' checks slow the
# code under test severalfold; set it higher on a slow machine, or per run
# with the environment variable KELVIX_TEST_TIME_SCALE.
if(KELVIX_SANITIZE)
  set(_kelvix_time_scale 5)
else()
  set(_kelvix_time_scale 1)
endif()
set(KELVIX_TEST_TIME_SCALE ${_kelvix_time_scale} CACHE STRING "How many times slower this build runs the tests")
math(EXPR _kelvix_default_timeout "60 * ${KELVIX_TEST_TIME_SCALE}")
set(KELVIX_TEST_TIMEOUT ${_kelvix_default_timeout} CACHE STRING "Seconds before one test is failed as hung")

# The tests' own code (suites, their support, stand-ins) is compiled for
# debugging (-Og) in optimised builds: -O2 with full debug information costs
# about twice the compile time on these template-heavy files, and what they
# test (the module, kelvix-host, the providers) keeps the build's level.
# Each test folder applies it with kelvix_test_code_options().
set(KELVIX_TEST_CODE_OPTIONS "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
  set(KELVIX_TEST_CODE_OPTIONS -Og)
endif()
macro(kelvix_test_code_options)
  add_compile_options(${KELVIX_TEST_CODE_OPTIONS})
endmacro()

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
#                  [RESOURCE_LOCK NAME ...] [LABELS LABEL] [PRIVATE_SHM]
#                  [RUN_SERIAL] [TIMEOUT SECONDS] [FILTER GTEST_FILTER])
# One GoogleTest executable; each test case becomes a ctest test with a
# timeout. RUN_SERIAL: its tests run alone, for those that would starve
# tests that bound their waits. LABELS: one label (ctest -L); FILTER: only
# the cases it names become tests (kelvix_discover_gtests adds the others
# under another label).
function(kelvix_add_gtest name)
  cmake_parse_arguments(ARG "PRIVATE_SHM;RUN_SERIAL" "TIMEOUT;LABELS;FILTER" "SOURCES;LIBRARIES;ENVIRONMENT;RESOURCE_LOCK"
    ${ARGN})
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
  if(NOT ARG_LABELS AND WIN32)
    set(ARG_LABELS wine) # every Windows test runs under Wine
  endif()
  if(ARG_LABELS)
    list(APPEND properties LABELS ${ARG_LABELS})
  endif()
  if(ARG_RUN_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  if(ARG_FILTER)
    set(filter TEST_FILTER ${ARG_FILTER})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    ${filter}
    PROPERTIES ${properties})
endfunction()

# kelvix_discover_gtests(NAME FILTER GTEST_FILTER LABELS LABEL [RUN_SERIAL] [TIMEOUT SECONDS])
# More cases of NAME's executable as tests, under a label of their own.
function(kelvix_discover_gtests name)
  cmake_parse_arguments(ARG "RUN_SERIAL" "TIMEOUT;LABELS;FILTER" "" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${KELVIX_TEST_TIMEOUT})
  endif()
  set(properties TIMEOUT ${ARG_TIMEOUT} LABELS ${ARG_LABELS})
  if(ARG_RUN_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_FILTER ${ARG_FILTER}
    PROPERTIES ${properties})
endfunction()
