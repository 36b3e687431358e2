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
    TEST_PREFIX "${name}."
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

# sonavera_add_tests_in(<prefix> LIBS <targets...> [INCLUDES <dirs...>])
# Registers every tests/<Area>Test.cpp of the current folder as one GoogleTest executable
# <prefix>-<Area>, and every tests/<name>.sh as a whole-program test <prefix>-<name>.
# A test source asks for a launcher with a first-column comment line:
#   // ctest: sandbox        run inside testing/sandbox
#   // ctest: private-bus    run with a private system bus
function(sonavera_add_tests_in prefix)
  cmake_parse_arguments(ARG "" "" "LIBS;INCLUDES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*Test.cpp)
  foreach(source ${sources})
    get_filename_component(area ${source} NAME_WE)
    file(STRINGS ${source} markers REGEX "^// ctest: ")
    set(options "")
    if(markers MATCHES "sandbox")
      list(APPEND options SANDBOX)
    endif()
    if(markers MATCHES "private-bus")
      list(APPEND options PRIVATE_BUS)
    endif()
    sonavera_add_gtest(${prefix}-${area} ${options} SOURCES ${source} LIBS ${ARG_LIBS})
    if(TARGET ${prefix}-${area} AND ARG_INCLUDES)
      target_include_directories(${prefix}-${area} PRIVATE ${ARG_INCLUDES})
    endif()
  endforeach()
  file(GLOB scripts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.sh)
  foreach(script ${scripts})
    get_filename_component(name ${script} NAME_WE)
    sonavera_add_script_test(${prefix}-${name} tests/${name}.sh)
  endforeach()
endfunction()
