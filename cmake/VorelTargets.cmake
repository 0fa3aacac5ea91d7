# Helpers that every folder uses to declare its libraries, tests, fuzzers and
# benchmarks, so that flags, labels and include paths stay in one place.

# vorel_speed_up(<target> [SHARED_PCH lib|test|bench] [BATCH n] [PCH header ...])
# Unity batches for the target, and a precompiled header made of the given
# system headers (written <...>). Every library, test and benchmark goes
# through here; a file that cannot share a batch with its neighbours gets
# SKIP_UNITY_BUILD_INCLUSION.
# SHARED_PCH: the target compiles with the project's standard flags for its
# kind (vorel_add_library, vorel_add_test), so it takes the header from one
# small target per kind and header list (vorel_pch_donor) instead of
# compiling its own: a precompiled header costs as much as a unity batch, and
# every target compiling the same one took a fifth of the sanitizer build.
function(vorel_speed_up target)
  cmake_parse_arguments(A "" "SHARED_PCH;BATCH" "PCH" ${ARGN})
  if(NOT A_BATCH)
    set(A_BATCH ${VOREL_UNITY_BATCH})
  endif()
  if(VOREL_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${A_BATCH})
  endif()
  if(VOREL_PCH AND A_PCH)
    if(A_SHARED_PCH)
      vorel_pch_donor(donor ${A_SHARED_PCH} ${A_PCH})
      target_precompile_headers(${target} REUSE_FROM ${donor})
    else()
      target_precompile_headers(${target} PRIVATE ${A_PCH})
    endif()
  endif()
endfunction()

# vorel_pch_donor(<out-var> lib|test|bench header ...)
# The target that owns the precompiled header for this kind, header list and
# folder flags, made on first use: an object library of one empty file that
# compiles with the flags its users have (GCC takes a precompiled header only
# with the same optimisation, debug-information, PIC and pedantic settings).
function(vorel_pch_donor out kind)
  set(headers ${ARGN})
  list(REMOVE_DUPLICATES headers)
  get_directory_property(dir_opts COMPILE_OPTIONS)
  get_directory_property(dir_defs COMPILE_DEFINITIONS)
  string(MD5 key "${kind};${headers};${dir_opts};${dir_defs}")
  string(SUBSTRING "${key}" 0 10 key)
  set(donor vorel_pch_${kind}_${key})
  if(NOT TARGET ${donor})
    set(src "${PROJECT_BINARY_DIR}/pch/${donor}.cpp")
    file(CONFIGURE OUTPUT "${src}" CONTENT "// The precompiled header of the ${kind} targets.\n")
    add_library(${donor} OBJECT "${src}")
    set_target_properties(${donor} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    # -Wpedantic changes the predefined macros (__cpp_runtime_arrays).
    target_link_libraries(${donor} PRIVATE vorel_warnings)
    if(kind STREQUAL "test")
      target_link_libraries(${donor} PRIVATE GTest::gtest GTest::gmock)
    endif()
    if(headers MATCHES "<Q")
      find_package(Qt6 REQUIRED COMPONENTS Widgets)
      target_link_libraries(${donor} PRIVATE Qt6::Widgets)
    endif()
    if(kind STREQUAL "test" OR kind STREQUAL "bench")
      target_compile_options(${donor} PRIVATE ${VOREL_TEST_COMPILE_OPTIONS})
    endif()
    target_precompile_headers(${donor} PRIVATE ${headers})
  endif()
  set(${out} ${donor} PARENT_SCOPE)
endfunction()

# vorel_share_lib_pch(<executable>)
# A seed-replay executable (compiled like the libraries, one
# file or two, no unity batch) takes the libraries' precompiled header.
function(vorel_share_lib_pch target)
  if(VOREL_PCH)
    vorel_pch_donor(donor lib ${VOREL_STD_PCH})
    target_compile_options(${target} PRIVATE -fPIC)
    target_precompile_headers(${target} REUSE_FROM ${donor})
  endif()
endfunction()

# Test code itself is compiled without optimisation in the checking builds:
# it is not what runs hot (the libraries under test keep their -O1), and
# optimising the many small test bodies took half of the build. -fPIC for
# every test, as the Qt ones need it anyway, so that they share one
# precompiled header.
set(VOREL_TEST_COMPILE_OPTIONS -fPIC)
if(VOREL_SANITIZE OR VOREL_TSAN)
  list(APPEND VOREL_TEST_COMPILE_OPTIONS -O0)
endif()
# The undefined-behaviour checks watch the product's code (every library and
# program keeps them); the test files themselves are
# compiled with the address checks only: without optimisation those checks
# took two fifths of each test file's compile, for code that is not under
# test. The benchmarks' own files are compiled like the tests in the
# checking builds (there they only get a smoke run).
if(VOREL_SANITIZE)
  list(APPEND VOREL_TEST_COMPILE_OPTIONS -fno-sanitize=undefined)
endif()
# Likewise the checks of locals used after their scope: unoptimised, they
# instrument every local of every test body (a quarter of a test file's
# compile). Heap, stack and global accesses stay checked there, and the
# libraries keep the scope checks.
if(VOREL_SANITIZE)
  list(APPEND VOREL_TEST_COMPILE_OPTIONS -fno-sanitize-address-use-after-scope)
endif()

# The leak checker of every test, and of each program a test starts (they
# inherit the environment), reads one list of suppressions: tests/lsan.supp,
# which names only the system libraries that keep allocations to the end of
# a process. CTest puts it in front of LSAN_OPTIONS, so that options given by
# hand (fast_unwind_on_malloc=0 for whole stacks, or another list) still
# apply. An executable started by hand needs the same:
#   LSAN_OPTIONS=suppressions=tests/lsan.supp build/asan/tests/...
set(VOREL_LSAN_SUPPRESSIONS "${PROJECT_SOURCE_DIR}/tests/lsan.supp")
set(VOREL_TEST_ENV_MODIFICATION "")
if(VOREL_SANITIZE)
  set(VOREL_TEST_ENV_MODIFICATION
      "LSAN_OPTIONS=string_prepend:suppressions=\"${VOREL_LSAN_SUPPRESSIONS}\":")
endif()

# vorel_test_environment(<test> ...): the tests' environment above for tests
# that add_test declared in the current folder (the suites that
# vorel_register_suites declares get it where they are written).
function(vorel_test_environment)
  if(VOREL_TEST_ENV_MODIFICATION)
    set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT_MODIFICATION
                 "${VOREL_TEST_ENV_MODIFICATION}")
  endif()
endfunction()

# The standard headers that nearly every file of ours includes, and the JSON
# library that most folders use: one precompiled header for the libraries and
# one for the tests (each costs as much as a unity batch in every tree).
set(VOREL_STD_PCH <string> <vector> <memory> <functional> <mutex> <chrono> <map>
    <optional> <string_view> <cstdint> <algorithm> <nlohmann/json.hpp>)

# vorel_add_library(NAME <target> [SOURCES ...] [GLOB] [DIRS dir ...] [DEPS ...]
#                   [SYSTEM_DEPS ...] [PCH header ...])
# GLOB takes every .cpp of the current folder, DIRS every .cpp of the named
# subfolders (neither recursing), so that work on separate units never
# collides in these files.
function(vorel_add_library)
  cmake_parse_arguments(A "GLOB" "NAME" "SOURCES;DIRS;DEPS;SYSTEM_DEPS;PCH" ${ARGN})
  set(srcs ${A_SOURCES})
  if(A_GLOB)
    list(APPEND A_DIRS ".")
  endif()
  foreach(dir IN LISTS A_DIRS)
    file(GLOB globbed CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp")
    list(APPEND srcs ${globbed})
  endforeach()
  if(srcs)
    add_library(${A_NAME} STATIC ${srcs})
    target_include_directories(${A_NAME} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${A_NAME} PUBLIC ${A_DEPS} ${A_SYSTEM_DEPS} PRIVATE vorel_warnings)
    vorel_speed_up(${A_NAME} SHARED_PCH lib PCH ${VOREL_STD_PCH} ${A_PCH})
  else()
    add_library(${A_NAME} INTERFACE)
    target_include_directories(${A_NAME} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${A_NAME} INTERFACE ${A_DEPS} ${A_SYSTEM_DEPS})
  endif()
endfunction()

# vorel_register_suites(<exe> LABEL <label> TIMEOUT <s> [PREFIX <p>]
#                       [FILTER <gtest filter>] [ENV var=value ...] [PER_CASE]
#                       [NAME <part>] [PART file ...] [WITHOUT_PARTS])
# Registers the GoogleTest suites of a test executable with CTest, one test
# per suite named "<p><Suite>" (running "<Suite>.*" in one process), found
# when CTest runs (so nothing runs at build time). TIMEOUT is per case: a
# suite gets it times its number of cases. FILTER picks suites (a suite it
# matches runs whole, unless PER_CASE). PER_CASE: one test per case
# ("<p><Suite>.<Case>", each in its own process) for an executable whose
# cases cannot share a process. A process costs a second or more under the
# sanitizers, and a Qt or page-engine test starts its application in each.
# PART: only the suites these files define (a part that vorel_add_test put
# INTO the executable); WITHOUT_PARTS: the suites that no such part defines
# (the executable's own files).
set(VOREL_SUITE_TESTS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/VorelSuiteTests.cmake")
function(vorel_register_suites target)
  cmake_parse_arguments(A "PER_CASE;WITHOUT_PARTS" "NAME;LABEL;TIMEOUT;PREFIX;FILTER" "ENV;PART" ${ARGN})
  if(NOT A_NAME)
    set(A_NAME ${target})
  endif()
  set(part "")
  if("PART" IN_LIST ARGN)
    set(part ON)
  endif()
  get_property(n TARGET ${target} PROPERTY VOREL_SUITE_RUNS)
  if("${n}" STREQUAL "")
    set(n 0)
  endif()
  math(EXPR n "${n} + 1")
  set_property(TARGET ${target} PROPERTY VOREL_SUITE_RUNS ${n})
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}[${n}]")
  set(other "")
  if(A_WITHOUT_PARTS)
    set(other "$<TARGET_PROPERTY:${target},VOREL_PART_SOURCES>")
  endif()
  string(CONCAT content
    "set(VOREL_NAME [==[${A_NAME}]==])\n"
    "set(VOREL_EXE [==[$<TARGET_FILE:${target}>]==])\n"
    "set(VOREL_WORKDIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n"
    "# VOREL_SUITE_BATCH=<n> in the environment of CTest: up to n suites\n"
    "# share one test and one process (see VorelSuiteTests.cmake).\n"
    "set(VOREL_BATCH \"\$ENV{VOREL_SUITE_BATCH}\")\n"
    "if(VOREL_BATCH MATCHES \"^[1-9][0-9]*$\")\n"
    "  set(VOREL_OUT \"${base}_batch\${VOREL_BATCH}.cmake\")\n"
    "else()\n"
    "  set(VOREL_BATCH 0)\n"
    "  set(VOREL_OUT [==[${base}_tests.cmake]==])\n"
    "endif()\n"
    "set(VOREL_PREFIX [==[${A_PREFIX}]==])\n"
    "set(VOREL_FILTER [==[${A_FILTER}]==])\n"
    "set(VOREL_PER_CASE [==[${A_PER_CASE}]==])\n"
    "set(VOREL_LABELS [==[${A_LABEL}]==])\n"
    "set(VOREL_TIMEOUT [==[${A_TIMEOUT}]==])\n"
    "set(VOREL_ENV [==[${A_ENV}]==])\n"
    "set(VOREL_ENV_MODIFICATION [==[${VOREL_TEST_ENV_MODIFICATION}]==])\n"
    "set(VOREL_PART [==[${part}]==])\n"
    "set(VOREL_PART_SOURCES [==[${A_PART}]==])\n"
    "set(VOREL_OTHER_SOURCES [==[${other}]==])\n"
    "if(EXISTS \"\${VOREL_EXE}\")\n"
    "  if(NOT EXISTS \"\${VOREL_OUT}\" OR NOT \"\${VOREL_OUT}\" IS_NEWER_THAN \"\${VOREL_EXE}\"\n"
    "     OR NOT \"\${VOREL_OUT}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
    "    include([==[${VOREL_SUITE_TESTS_SCRIPT}]==])\n"
    "    vorel_suite_tests_write()\n"
    "  endif()\n"
    "  include(\"\${VOREL_OUT}\")\n"
    "else()\n"
    "  add_test([==[${A_PREFIX}${A_NAME}_NOT_BUILT]==] [==[${A_NAME}_NOT_BUILT]==])\n"
    "endif()\n")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

# The Qt widget headers that the window tests include, precompiled for the
# test executables declared QT (a front end parse of them took about a third
# of each such executable's compile). Their users link Qt6::Widgets; a Qt
# module's definition that the header was not made with (QT_WEBENGINE...)
# does not touch these headers.
set(VOREL_QT_TEST_PCH <QApplication> <QWidget> <QLabel> <QPushButton> <QLineEdit>
    <QKeyEvent> <QMouseEvent> <QListWidget> <QTimer> <QToolButton> <QImage> <QPainter>
    <QDir> <QCheckBox> <QMenu> <QBoxLayout> <QPointer> <QPlainTextEdit> <QMimeData>
    <QClipboard> <QTabWidget> <QMessageBox> <QDialog> <QAction> <QComboBox> <QScrollArea>
    <QTreeView> <QBuffer> <QElapsedTimer> <QScreen>)

# vorel_add_test(NAME <exe> LABEL unit|integration|gui [RACE] [PER_CASE] [QT]
#                [INTO <exe>] [SOURCES ...] [GLOB dir ...] [DEPS ...]
#                [ENV var=value ...] [TIMEOUT s] [PCH header ...])
# QT: the executable links Qt6::Widgets and takes VOREL_QT_TEST_PCH.
# RACE: the executable holds suites named "...Race", which the
# ThreadSanitizer stage builds (target race_tests) and runs.
# One executable per group, so that each group links once; GLOB takes every
# .cpp of each folder named (relative ones from the current folder). Every
# GoogleTest suite becomes a CTest test (see vorel_register_suites; TIMEOUT,
# 120 s by default, is per case; PER_CASE registers each case on its own).
# INTO: the files join the test executable <exe>, declared before, instead
# of making one of their own (each executable costs a link, a unity batch of
# its own and a start to list its cases); their suites are still registered
# with this call's LABEL, ENV, TIMEOUT and PER_CASE. NAME then only names the
# part. Only parts whose tests can share a process's set-up go together (no
# two that make their own application object in a global environment), and
# all parts of an executable take its PCH. Every test executable links
# test_support (tests/support: the hand-pumped main thread, the manual clock).
set(VOREL_TEST_LINK_LIBRARIES GTest::gtest GTest::gmock GTest::gtest_main test_support
    vorel_warnings)
function(vorel_add_test)
  if(NOT VOREL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "RACE;PER_CASE;QT" "NAME;INTO;LABEL;TIMEOUT" "SOURCES;GLOB;DEPS;ENV;PCH" ${ARGN})
  if(A_QT)
    list(APPEND A_PCH ${VOREL_QT_TEST_PCH})
  endif()
  set(srcs "")
  foreach(src IN LISTS A_SOURCES)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND srcs "${src}")
  endforeach()
  foreach(dir IN LISTS A_GLOB)
    cmake_path(ABSOLUTE_PATH dir BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
    file(GLOB globbed CONFIGURE_DEPENDS "${dir}/*.cpp")
    list(APPEND srcs ${globbed})
  endforeach()
  set(exe ${A_NAME})
  if(A_INTO)
    set(exe ${A_INTO})
  endif()
  # The ThreadSanitizer stage runs only the "...Race" suites: a RACE
  # executable is built there from the files that hold one (the folder is
  # configured again when a test file changes, so a new Race suite is seen),
  # and a part that is not RACE adds nothing to it.
  if(VOREL_TSAN)
    if(A_RACE)
      set(race_srcs "")
      foreach(src IN LISTS srcs)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${src}")
        file(STRINGS "${src}" race_lines REGEX "TEST(_F|_P)?\\( *[A-Za-z0-9_]*Race *,")
        if(race_lines)
          list(APPEND race_srcs "${src}")
        endif()
      endforeach()
      # An executable declared RACE before its Race suite exists is built
      # empty here (no tests), so that the stage still configures.
      if(NOT race_srcs)
        message(WARNING "${A_NAME} is declared RACE but holds no ...Race suite")
        set(race_srcs "${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_no_race.cpp")
        file(WRITE "${race_srcs}" "// ${A_NAME} holds no Race suite yet.\n")
      endif()
      set(srcs ${race_srcs})
      if(A_INTO)
        get_property(race TARGET ${exe} PROPERTY VOREL_TSAN_RACE)
        if(NOT race)  # the executable's own files and libraries are not needed
          set_property(TARGET ${exe} PROPERTY SOURCES "")
          set_property(TARGET ${exe} PROPERTY LINK_LIBRARIES ${VOREL_TEST_LINK_LIBRARIES})
        endif()
      endif()
    elseif(A_INTO)
      get_property(race TARGET ${exe} PROPERTY VOREL_TSAN_RACE)
      if(race)
        set(srcs "")
        set(A_DEPS "")
      endif()
    endif()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  if(A_INTO)
    target_sources(${exe} PRIVATE ${srcs})
    target_link_libraries(${exe} PRIVATE ${A_DEPS})
    set_property(TARGET ${exe} APPEND PROPERTY VOREL_PART_SOURCES ${srcs})
  else()
    add_executable(${exe} ${srcs})
    target_link_libraries(${exe} PRIVATE ${A_DEPS} ${VOREL_TEST_LINK_LIBRARIES})
    target_include_directories(${exe} PRIVATE "${PROJECT_SOURCE_DIR}")
    target_compile_options(${exe} PRIVATE ${VOREL_TEST_COMPILE_OPTIONS})
    vorel_speed_up(${exe} SHARED_PCH test BATCH ${VOREL_UNITY_TEST_BATCH}
                   PCH ${VOREL_STD_PCH} <gtest/gtest.h> <gmock/gmock.h> ${A_PCH})
  endif()
  set(options "")
  if(A_PER_CASE)
    list(APPEND options PER_CASE)
  endif()
  if(A_INTO)
    list(APPEND options NAME ${A_NAME} PART ${srcs})
  else()
    list(APPEND options WITHOUT_PARTS)
  endif()
  vorel_register_suites(${exe} LABEL ${A_LABEL} TIMEOUT ${A_TIMEOUT} ENV ${A_ENV} ${options})
  if(A_RACE)
    set_property(TARGET ${exe} PROPERTY VOREL_TSAN_RACE ON)
    if(NOT TARGET race_tests)
      add_custom_target(race_tests)
    endif()
    add_dependencies(race_tests ${exe})
  endif()
endfunction()

# vorel_add_fuzzer(NAME <target> SOURCES ... DEPS ... [CORPUS dir])
# With VOREL_FUZZ (clang): a libFuzzer binary, and a CTest test that fuzzes
# for a bounded time starting from the seed corpus.
# Otherwise: the same entry point linked with a replay driver that runs every
# seed once, so the sanitizer build checks the seeds on each test run.
set(VOREL_FUZZ_SECONDS 10 CACHE STRING "Seconds each fuzz target runs under CTest")
function(vorel_add_fuzzer)
  cmake_parse_arguments(A "" "NAME;CORPUS" "SOURCES;DEPS" ${ARGN})
  if(NOT A_CORPUS)
    set(A_CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/corpus/${A_NAME}")
  endif()
  if(VOREL_FUZZ)
    add_executable(${A_NAME} ${A_SOURCES})
    target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} vorel_warnings)
    target_link_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY VOREL_FUZZERS ${A_NAME})
    set(workdir "${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}.corpus")
    add_test(NAME fuzz.${A_NAME}
             COMMAND "$<TARGET_FILE:${A_NAME}>" -max_total_time=${VOREL_FUZZ_SECONDS}
               -rss_limit_mb=2048 -timeout=10 ${workdir} ${A_CORPUS})
    set_tests_properties(fuzz.${A_NAME} PROPERTIES LABELS fuzz TIMEOUT 600)
    file(MAKE_DIRECTORY ${workdir})
  elseif(VOREL_BUILD_TESTS AND VOREL_FUZZ_REPLAY)
    # The replay driver is compiled once for every seed-replay executable.
    if(NOT TARGET vorel_fuzz_replay_main)
      add_library(vorel_fuzz_replay_main OBJECT "${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp")
      target_link_libraries(vorel_fuzz_replay_main PRIVATE vorel_warnings)
    endif()
    add_executable(${A_NAME} ${A_SOURCES} $<TARGET_OBJECTS:vorel_fuzz_replay_main>)
    target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} vorel_warnings)
    vorel_share_lib_pch(${A_NAME})
    add_test(NAME fuzz.${A_NAME}.replay COMMAND ${A_NAME} ${A_CORPUS})
    set_tests_properties(fuzz.${A_NAME}.replay PROPERTIES LABELS fuzz TIMEOUT 300)
    vorel_test_environment(fuzz.${A_NAME}.replay)
  endif()
  if(TARGET ${A_NAME})
    target_include_directories(${A_NAME} PRIVATE "${PROJECT_SOURCE_DIR}")
  endif()
endfunction()

# vorel_add_bench(NAME <exe> SOURCES ... DEPS ...)
# A Google Benchmark binary, plus a short smoke run under CTest (label bench)
# that only checks that it runs; the numbers come from running it by hand.
function(vorel_add_bench)
  if(NOT VOREL_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} benchmark::benchmark vorel_warnings)
  target_include_directories(${A_NAME} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_compile_options(${A_NAME} PRIVATE ${VOREL_TEST_COMPILE_OPTIONS})
  if(VOREL_PCH)
    vorel_pch_donor(donor bench ${VOREL_STD_PCH})
    target_precompile_headers(${A_NAME} REUSE_FROM ${donor})
  endif()
  if(VOREL_BUILD_TESTS)
    add_test(NAME bench.${A_NAME} COMMAND ${A_NAME} --benchmark_min_time=0.001)
    set_tests_properties(bench.${A_NAME} PROPERTIES LABELS bench TIMEOUT 300)
    vorel_test_environment(bench.${A_NAME})
  endif()
endfunction()
