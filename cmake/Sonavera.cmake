# Helpers shared by every deliverable's CMakeLists.txt.

set(SONAVERA_TESTING_DIR ${CMAKE_SOURCE_DIR}/testing)

# sonavera_add_gtest(<name> [SANDBOX] [PRIVATE_BUS] SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable, registered with CTest as one test per test case. SANDBOX runs it
# inside testing/sandbox (private /etc, /var, /usr/share, /tmp and /sys/class/net); PRIVATE_BUS
# gives each run its own system bus.
function(sonavera_add_gtest name)
  if(NOT SONAVERA_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "SANDBOX;PRIVATE_BUS" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set(launcher "")
  if(ARG_SANDBOX)
    list(APPEND launcher ${SONAVERA_TESTING_DIR}/sandbox)
  endif()
  if(ARG_PRIVATE_BUS)
    list(APPEND launcher ${SONAVERA_TESTING_DIR}/with-private-bus)
  endif()
  if(launcher)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "SONAVERA_TESTING_DIR=${SONAVERA_TESTING_DIR}")
endfunction()

# sonavera_add_script_test(<name> <script> [DEPENDS <targets...>])
# A whole-program test written as a script; it sees the build folder as SONAVERA_BUILD_DIR
# and the shared test support as SONAVERA_TESTING_DIR.
function(sonavera_add_script_test name script)
  if(NOT SONAVERA_TESTS)
    return()
  endif()
  add_test(NAME ${name} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/${script})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "SONAVERA_BUILD_DIR=${CMAKE_BINARY_DIR};SONAVERA_TESTING_DIR=${SONAVERA_TESTING_DIR};SONAVERA_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    TIMEOUT 120)
endfunction()

# sonavera_add_benchmark(<name> SOURCES <files...> LIBS <targets...>): built, never run by CTest.
function(sonavera_add_benchmark name)
  if(NOT SONAVERA_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

include(GoogleTest)
