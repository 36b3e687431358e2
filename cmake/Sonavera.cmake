# Helpers shared by every deliverable's CMakeLists.txt.

set(SONAVERA_TESTING_DIR ${CMAKE_SOURCE_DIR}/testing)

# The launcher that a test's marker lines ask for. A marker is a first-column comment line
# "// ctest: WORDS" (C++) or "# ctest: WORDS" (shell), one or more per file:
#   sandbox [OPTIONS...]         run inside testing/sandbox, with these options of it
#   net [veth] [OPTIONS...]      run inside testing/sandbox --net (own network namespace), with
#                                the sandbox's veth pair (--veth) and further options
#   private-bus                  run with a private system bus (testing/with-private-bus)
# Sandbox options of several lines add up.
function(_sonavera_launcher_of file out)
  file(STRINGS ${file} lines REGEX "^(//|#) ctest: ")
  set(sandbox "")
  set(in_sandbox FALSE)
  set(bus FALSE)
  foreach(line ${lines})
    string(REGEX REPLACE "^(//|#) ctest: *" "" words "${line}")
    separate_arguments(words UNIX_COMMAND "${words}")
    list(POP_FRONT words kind)
    if(kind STREQUAL "sandbox")
      set(in_sandbox TRUE)
    elseif(kind STREQUAL "net")
      set(in_sandbox TRUE)
      list(APPEND sandbox --net)
      list(LENGTH words count)
      if(count GREATER 0)
        list(GET words 0 first)
        if(first STREQUAL "veth")
          list(POP_FRONT words)
          list(APPEND sandbox --veth)
        endif()
      endif()
    elseif(kind STREQUAL "private-bus")
      set(bus TRUE)
    else()
      message(FATAL_ERROR "${file}: unknown test marker \"${line}\"")
    endif()
    list(APPEND sandbox ${words})
  endforeach()
  set(launcher "")
  if(in_sandbox)
    list(APPEND launcher ${SONAVERA_TESTING_DIR}/sandbox ${sandbox} --)
  endif()
  if(bus)
    list(APPEND launcher ${SONAVERA_TESTING_DIR}/with-private-bus --)
  endif()
  set(${out} "${launcher}" PARENT_SCOPE)
endfunction()

# What every test sees: the build folder, the shared test support and the source tree.
set(SONAVERA_TEST_ENVIRONMENT "SONAVERA_TESTING_DIR=${SONAVERA_TESTING_DIR}"
  "SONAVERA_BUILD_DIR=${CMAKE_BINARY_DIR}" "SONAVERA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
if(SONAVERA_SANITIZE)
  # Freed blocks are zeroed (up to 4 KiB) while AddressSanitizer holds them back, so that a
  # reference released once too often inside GLib, which ASan does not instrument, meets a count
  # or magic of 0 and GLib logs a critical, which the library log guard turns into a failure.
  list(APPEND SONAVERA_TEST_ENVIRONMENT "ASAN_OPTIONS=free_fill_byte=0:max_free_fill_size=4096")
endif()

# sonavera_add_gtest_program(<name> SOURCES <files...> LIBS <targets...>)
# The GoogleTest executable alone, not registered with CTest (for tests of the harness that run
# it themselves). Every one links the library log guard (testing/support/LibraryLogGuard.h): a
# case fails when GLib or another library outside the project logs a critical or a warning.
function(sonavera_add_gtest_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET sonavera-library-log-guard)
    add_library(sonavera-library-log-guard OBJECT ${SONAVERA_TESTING_DIR}/support/LibraryLogGuard.cpp)
    target_link_libraries(sonavera-library-log-guard PUBLIC PkgConfig::GLIB GTest::gtest ${CMAKE_DL_LIBS})
    # The guard takes over g_log_set_default_handler; the libraries' calls must find it in the
    # executable.
    target_link_options(sonavera-library-log-guard INTERFACE
      "LINKER:--export-dynamic-symbol=g_log_set_default_handler")
    # Headers shared with programs that do not link the guard (UpnpContextSupport.h in the
    # stand-ins) declare expected library messages only where it is linked.
    target_compile_definitions(sonavera-library-log-guard INTERFACE SONAVERA_LIBRARY_LOG_GUARD)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} sonavera-library-log-guard GTest::gtest GTest::gtest_main
    GTest::gmock Threads::Threads)
endfunction()

# sonavera_add_gtest(<name> SOURCES <files...> LIBS <targets...> [LAUNCHER <command...>]
#                    [ENVIRONMENT <VAR=VALUE...>])
# One GoogleTest executable, registered with CTest as one test that runs all its cases in one
# process, in the order of the source (--gtest_brief=1: the output names only the cases that
# fail). LAUNCHER (from the source's markers) comes before the program; ENVIRONMENT is set for
# the run.
function(sonavera_add_gtest name)
  if(NOT SONAVERA_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LAUNCHER;ENVIRONMENT" ${ARGN})
  sonavera_add_gtest_program(${name} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS})
  # Headers every test may share (testing/support: main-loop helpers and the like).
  target_include_directories(${name} PRIVATE ${SONAVERA_TESTING_DIR}/support)
  if(NOT SONAVERA_TEST_DEBUG_INFO)
    # A fifth of the test build's time; the sanitizers still name the test's functions, and the
    # libraries keep theirs.
    target_compile_options(${name} PRIVATE -g0)
  endif()
  # For running the program, or one of its cases, by hand: the emulator is the whole launcher.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "env;${SONAVERA_TEST_ENVIRONMENT};${ARG_ENVIRONMENT};${ARG_LAUNCHER}")
  add_test(NAME ${name} COMMAND ${ARG_LAUNCHER} $<TARGET_FILE:${name}> --gtest_brief=1)
  # The limit only stops a hung program: a whole program under the sanitizers on a busy
  # machine can take minutes.
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${SONAVERA_TEST_ENVIRONMENT};${ARG_ENVIRONMENT}"
    TIMEOUT 900)
endfunction()

# sonavera_add_script_test(<name> <script> [LAUNCHER <command...>] [ENVIRONMENT <VAR=VALUE...>])
# A whole-program test written as a script, run by bash after LAUNCHER (from the script's
# markers); it sees the build folder as SONAVERA_BUILD_DIR, the shared test support as
# SONAVERA_TESTING_DIR and the source tree as SONAVERA_SOURCE_DIR. The time limit only stops a
# hung script: some run the sanitizer-built tools hundreds of times, which takes many minutes on a
# machine whose cores are all busy, so it is the test programs' limit.
function(sonavera_add_script_test name script)
  if(NOT SONAVERA_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LAUNCHER;ENVIRONMENT" ${ARGN})
  add_test(NAME ${name} COMMAND ${ARG_LAUNCHER} bash ${CMAKE_CURRENT_SOURCE_DIR}/${script})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${SONAVERA_TEST_ENVIRONMENT};${ARG_ENVIRONMENT}"
    TIMEOUT 900)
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
# <prefix>-<Area>, and every tests/<name>.sh as a whole-program test <prefix>-<name>. Each asks
# for its sandbox and bus with marker lines (see _sonavera_launcher_of), for example
#   // ctest: net veth
#   # ctest: sandbox --dev
#   # ctest: private-bus
# ENVIRONMENT entries name the test they belong to: "UpnpTest:LD_LIBRARY_PATH=/x" sets the
# variable for tests/UpnpTest.cpp only (likewise "<name>:" for tests/<name>.sh).
function(sonavera_add_tests_in prefix)
  cmake_parse_arguments(ARG "" "" "LIBS;INCLUDES;ENVIRONMENT" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*Test.cpp)
  foreach(source ${sources})
    get_filename_component(area ${source} NAME_WE)
    _sonavera_launcher_of(${source} launcher)
    _sonavera_environment_of(${area} environment ${ARG_ENVIRONMENT})
    sonavera_add_gtest(${prefix}-${area} SOURCES ${source} LIBS ${ARG_LIBS} LAUNCHER ${launcher}
      ENVIRONMENT ${environment})
    if(TARGET ${prefix}-${area} AND ARG_INCLUDES)
      target_include_directories(${prefix}-${area} PRIVATE ${ARG_INCLUDES})
    endif()
  endforeach()
  file(GLOB scripts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.sh)
  foreach(script ${scripts})
    get_filename_component(name ${script} NAME_WE)
    _sonavera_launcher_of(${script} launcher)
    _sonavera_environment_of(${name} environment ${ARG_ENVIRONMENT})
    sonavera_add_script_test(${prefix}-${name} tests/${name}.sh LAUNCHER ${launcher} ENVIRONMENT ${environment})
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
    # The replay main is compiled once for every replay program.
    if(NOT TARGET sonavera-fuzz-replay-main)
      add_library(sonavera-fuzz-replay-main OBJECT ${SONAVERA_TESTING_DIR}/fuzz-replay-main.cpp)
    endif()
    add_executable(${name}-replay ${ARG_SOURCES})
    target_link_libraries(${name}-replay PRIVATE ${ARG_LIBS} sonavera-fuzz-replay-main)
    add_test(NAME ${name}-replay COMMAND ${ARG_LAUNCHER} $<TARGET_FILE:${name}-replay> ${ARG_CORPUS})
    set_tests_properties(${name}-replay PROPERTIES
      ENVIRONMENT "SONAVERA_TESTING_DIR=${SONAVERA_TESTING_DIR};SONAVERA_BUILD_DIR=${CMAKE_BINARY_DIR};${ARG_ENVIRONMENT}"
      TIMEOUT 300)
  endif()
endfunction()

# sonavera_enable_unity_builds(<dir>): every library below <dir> with more than one source is
# compiled in batches of sources (CMake's unity build), which spares the compiler parsing and
# generating the same header code once per source. A library whose sources cannot share one
# translation unit sets UNITY_BUILD OFF itself, and keeps it.
function(sonavera_enable_unity_builds dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(SHARED|STATIC|MODULE|OBJECT)_LIBRARY$")
      continue()
    endif()
    get_target_property(unity ${target} UNITY_BUILD)
    get_target_property(sources ${target} SOURCES)
    list(LENGTH sources count)
    if(count GREATER 1 AND NOT unity STREQUAL "OFF")
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    sonavera_enable_unity_builds(${subdir})
  endforeach()
endfunction()
