# Helpers shared by every deliverable's CMakeLists.txt.

set(SONAVERA_TESTING_DIR ${CMAKE_SOURCE_DIR}/testing)

# sonavera_add_gtest(<name> [SANDBOX] [NET [VETH]] [PRIVATE_BUS] SOURCES <files...> LIBS <targets...>
#                    [ENVIRONMENT <VAR=VALUE...>])
# One GoogleTest executable, registered with CTest as one test per test case. SANDBOX runs it
# inside testing/sandbox (private /etc, /var, /usr/share, /tmp and /sys/class); NET inside
# testing/sandbox --net (also a private network namespace with loopback only, so fixed ports and
# broadcasts stay private under ctest -j), VETH adds the sandbox's veth pair to that namespace;
# PRIVATE_BUS gives each run its own system bus.
# ENVIRONMENT is set for every run (LD_LIBRARY_PATH must be set before the process starts).
function(sonavera_add_gtest name)
  if(NOT SONAVERA_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "SANDBOX;NET;VETH;PRIVATE_BUS" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # Headers every test may share (testing/support: main-loop helpers and the like).
  target_include_directories(${name} PRIVATE ${SONAVERA_TESTING_DIR}/support)
  # The environment travels in the launcher (env VAR=VALUE ...): CMake 3.25's test discovery
  # passes only the first entry of a list-valued ENVIRONMENT property on.
  set(launcher env "SONAVERA_TESTING_DIR=${SONAVERA_TESTING_DIR}" "SONAVERA_BUILD_DIR=${CMAKE_BINARY_DIR}"
    "SONAVERA_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${ARG_ENVIRONMENT})
  if(ARG_NET)
    list(APPEND launcher ${SONAVERA_TESTING_DIR}/sandbox --net)
    if(ARG_VETH)
      list(APPEND launcher --veth)
    endif()
  elseif(ARG_SANDBOX)
    list(APPEND launcher ${SONAVERA_TESTING_DIR}/sandbox)
  endif()
  if(ARG_PRIVATE_BUS)
    list(APPEND launcher ${SONAVERA_TESTING_DIR}/with-private-bus)
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    # Listing the tests starts the program through its launcher; on a busy machine that takes more
    # than CMake's 5 s.
    DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${name}.")
endfunction()

# sonavera_add_script_test(<name> <script> [ENVIRONMENT <VAR=VALUE...>])
# A whole-program test written as a script; it sees the build folder as SONAVERA_BUILD_DIR
# and the shared test support as SONAVERA_TESTING_DIR. The time limit only stops a hung script:
# some run the sanitizer-built tools dozens of times, which takes minutes on a busy machine.
function(sonavera_add_script_test name script)
  if(NOT SONAVERA_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "ENVIRONMENT" ${ARGN})
  add_test(NAME ${name} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/${script})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "SONAVERA_BUILD_DIR=${CMAKE_BINARY_DIR};SONAVERA_TESTING_DIR=${SONAVERA_TESTING_DIR};SONAVERA_SOURCE_DIR=${CMAKE_SOURCE_DIR};${ARG_ENVIRONMENT}"
    TIMEOUT 300)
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

# The VAR=VALUE entries of "<name>:VAR=VALUE" items that belong to <name>.
function(_sonavera_environment_of name out)
  set(result "")
  foreach(item ${ARGN})
    if(item MATCHES "^${name}:(.*)$")
      list(APPEND result "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# sonavera_add_tests_in(<prefix> LIBS <targets...> [INCLUDES <dirs...>]
#                       [ENVIRONMENT <Area|name>:<VAR=VALUE> ...])
# Registers every tests/<Area>Test.cpp of the current folder as one GoogleTest executable
# <prefix>-<Area>, and every tests/<name>.sh as a whole-program test <prefix>-<name>.
# A test source asks for a launcher with a first-column comment line:
#   // ctest: sandbox        run inside testing/sandbox
#   // ctest: net            run inside testing/sandbox --net (own network namespace)
#   // ctest: net veth       the same with the sandbox's veth pair (testing/sandbox --net --veth)
#   // ctest: private-bus    run with a private system bus
# ENVIRONMENT entries name the test they belong to: "UpnpTest:LD_LIBRARY_PATH=/x" sets the
# variable for tests/UpnpTest.cpp only (likewise "<name>:" for tests/<name>.sh).
function(sonavera_add_tests_in prefix)
  cmake_parse_arguments(ARG "" "" "LIBS;INCLUDES;ENVIRONMENT" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*Test.cpp)
  foreach(source ${sources})
    get_filename_component(area ${source} NAME_WE)
    file(STRINGS ${source} markers REGEX "^// ctest: ")
    set(options "")
    if(markers MATCHES "sandbox")
      list(APPEND options SANDBOX)
    endif()
    if(markers MATCHES "// ctest: net")
      list(APPEND options NET)
    endif()
    if(markers MATCHES "// ctest: net veth")
      list(APPEND options VETH)
    endif()
    if(markers MATCHES "private-bus")
      list(APPEND options PRIVATE_BUS)
    endif()
    _sonavera_environment_of(${area} environment ${ARG_ENVIRONMENT})
    sonavera_add_gtest(${prefix}-${area} ${options} SOURCES ${source} LIBS ${ARG_LIBS} ENVIRONMENT ${environment})
    if(TARGET ${prefix}-${area} AND ARG_INCLUDES)
      target_include_directories(${prefix}-${area} PRIVATE ${ARG_INCLUDES})
    endif()
  endforeach()
  file(GLOB scripts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.sh)
  foreach(script ${scripts})
    get_filename_component(name ${script} NAME_WE)
    _sonavera_environment_of(${name} environment ${ARG_ENVIRONMENT})
    sonavera_add_script_test(${prefix}-${name} tests/${name}.sh ENVIRONMENT ${environment})
  endforeach()
endfunction()

# sonavera_add_fuzzer(<name> SOURCES <files...> LIBS <targets...> CORPUS <dir>
#                     [LAUNCHER <command...>] [ENVIRONMENT <VAR=VALUE...>])
# A libFuzzer target: the sources define LLVMFuzzerTestOneInput. With SONAVERA_FUZZ (clang) it
# is built as <name>, a real fuzzer. In every test build the same sources are also linked into
# <name>-replay with a small main that runs each file of the seed corpus once, registered with
# CTest, so the corpus (and every crash turned into a seed) is replayed by the normal compiler.
function(sonavera_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS;LAUNCHER;ENVIRONMENT" ${ARGN})
  if(NOT IS_ABSOLUTE "${ARG_CORPUS}")
    set(ARG_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
  endif()
  if(SONAVERA_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endif()
  if(SONAVERA_TESTS)
    add_executable(${name}-replay ${ARG_SOURCES} ${SONAVERA_TESTING_DIR}/fuzz-replay-main.cpp)
    target_link_libraries(${name}-replay PRIVATE ${ARG_LIBS})
    add_test(NAME ${name}-replay COMMAND ${ARG_LAUNCHER} $<TARGET_FILE:${name}-replay> ${ARG_CORPUS})
    set_tests_properties(${name}-replay PROPERTIES
      ENVIRONMENT "SONAVERA_TESTING_DIR=${SONAVERA_TESTING_DIR};SONAVERA_BUILD_DIR=${CMAKE_BINARY_DIR};${ARG_ENVIRONMENT}"
      TIMEOUT 300)
  endif()
endfunction()
