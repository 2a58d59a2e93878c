# tarvon_add_test(<name> SOURCES ... LIBS ... [DEFINITIONS ...] [TIMEOUT s] [PREFIX p] [ONE_PROCESS [SHARDS n] [COST s]]
#                 [CASE_COSTS Suite.Case=s ...])
# PREFIX names the CTest cases (p.Suite.Case) when one test source is built twice.
# One GoogleTest executable per call, registered with CTest per test case;
# ONE_PROCESS registers the executable as one CTest test instead, so the
# loopback servers it starts once serve all of its cases. SHARDS n (with
# ONE_PROCESS) registers it n times instead, <name>.shard<k>of<n>, each
# running every n-th case (GoogleTest's GTEST_TOTAL_SHARDS/GTEST_SHARD_INDEX)
# in a process of its own with servers of its own, so the pieces of a long
# suite run side by side; TIMEOUT holds per piece. COST s (with ONE_PROCESS)
# is the seconds a piece takes, so that a checkout that has not yet run its
# tests (CI's fresh clone, with no timings of its own) starts the longest
# first, rather than leaving one to run alone at the end while the other
# cores stand idle; once ctest has timings of its own it orders by those.
# CASE_COSTS does the same for the long cases of a program registered per
# case (without PREFIX in their names): a case that runs for minutes must
# not be among the last ones started.
# TIMEOUT (300 s unless given) is the ceiling of a hung test, and the time a
# test takes follows the machine's load: on a machine whose cores are busy
# with other work, CI's included, a test takes several times its cost. So a
# test with a cost (a piece of COST, a case of CASE_COSTS) gets at least five
# times its cost, which only a test that hangs reaches.
# Tests find the programs and the source tree through the test-support unit
# (ProgramPath, TestProgramPath, SourcePath). Every test program's process
# gets data, config and cache folders of its own before its code runs, unless
# its environment names them (base/testsupport/TestProcessFolders.h).
#
# The test programs' own code (and the test-support library) is compiled with
# TARVON_TEST_COMPILE_OPTIONS, by default in the default build -Og with line
# tables only (-g1): about half the processor time of -O2 with full debug
# information, and a crash's backtrace still names function, file and line.
# The programs and libraries under test keep the build's own flags, so what
# the tests run is what a person runs. Set it empty to build the tests as the
# programs are (e.g. -DTARVON_TEST_COMPILE_OPTIONS= to step through a test's
# own code with its variables).
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  set(tarvon_test_options_default "-Og;-g1")
else()
  set(tarvon_test_options_default "")
endif()
set(TARVON_TEST_COMPILE_OPTIONS "${tarvon_test_options_default}" CACHE STRING
  "Compile options of the test programs' own code (after the build type's)")

# A test program's own sources are compiled in batches of TARVON_TEST_UNITY_BATCH,
# each batch as one unit that includes its sources (CMake's unity build). Three
# quarters of a test unit's compile time is reading the headers it shares with
# the other units of its program (GoogleTest, Qt, the code under test), so a
# batch of eight costs about as much as three units alone, and a changed test
# source rebuilds its batch only. The sources of a batch share one unnamed
# namespace and their using-directives, so a helper of a test source has a name
# that no other source of its program uses (any two may meet in a batch as the
# list changes). 0 or 1 compiles every source alone (compile_commands.json then
# lists each, for tools that read it).
set(TARVON_TEST_UNITY_BATCH 8 CACHE STRING
  "Test sources compiled together as one unit (0 or 1: each alone)")

function(tarvon_add_test name)
  cmake_parse_arguments(T "ONE_PROCESS" "TIMEOUT;PREFIX;SHARDS;COST" "SOURCES;LIBS;DEFINITIONS;CASE_COSTS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main tarvon_testsupport
    tarvon_test_process_folders)
  target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  target_compile_options(${name} PRIVATE ${TARVON_TEST_COMPILE_OPTIONS})
  tarvon_precompile_test(${name})
  list(LENGTH T_SOURCES source_count)
  if(TARVON_TEST_UNITY_BATCH GREATER 1 AND source_count GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
      UNITY_BUILD_BATCH_SIZE ${TARVON_TEST_UNITY_BATCH})
    # In a batch every source but the first is an included file, so GCC takes a
    # test fixture of an unnamed namespace that TEST_F derives from for a type of
    # a header, and warns about what is the usual form of a test source.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_COST)
    math(EXPR cost_timeout "${T_COST} * 5")
    if(cost_timeout GREATER T_TIMEOUT)
      set(T_TIMEOUT ${cost_timeout})
    endif()
  endif()
  if(T_ONE_PROCESS AND T_SHARDS GREATER 1)
    math(EXPR last "${T_SHARDS} - 1")
    foreach(index RANGE ${last})
      math(EXPR number "${index} + 1")
      set(shard "${name}.shard${number}of${T_SHARDS}")
      add_test(NAME ${shard} COMMAND ${name})
      set_tests_properties(${shard} PROPERTIES TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${index}")
      if(T_COST)
        set_tests_properties(${shard} PROPERTIES COST ${T_COST})
      endif()
    endforeach()
    return()
  endif()
  if(T_ONE_PROCESS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    if(T_COST)
      set_tests_properties(${name} PROPERTIES COST ${T_COST})
    endif()
    return()
  endif()
  set(prefix_args)
  if(T_PREFIX)
    set(prefix_args TEST_PREFIX "${T_PREFIX}.")
  endif()
  # The listing runs the program as the build goes on beside it: its limit is
  # the ceiling of a hung program, as every wait's (base/testsupport/Waits.h).
  # A case of a table (TEST_P) is named by its row's own name, without the
  # value GoogleTest prints beside it.
  gtest_discover_tests(${name} ${prefix_args}
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 240
    PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(T_CASE_COSTS)
    # Read by ctest after the cases found in the built program (the file
    # above), so the properties land on them; a case no longer there is
    # passed over.
    set(costs_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_case_costs.cmake")
    set(costs_text "")
    foreach(entry IN LISTS T_CASE_COSTS)
      if(NOT entry MATCHES "^([^=]+)=([0-9]+)$")
        message(FATAL_ERROR "tarvon_add_test(${name}): CASE_COSTS entry '${entry}' is not Suite.Case=seconds")
      endif()
      set(case_name "${CMAKE_MATCH_1}")
      set(case_cost "${CMAKE_MATCH_2}")
      if(T_PREFIX)
        set(case_name "${T_PREFIX}.${case_name}")
      endif()
      math(EXPR case_timeout "${case_cost} * 5")
      if(case_timeout LESS T_TIMEOUT)
        set(case_timeout ${T_TIMEOUT})
      endif()
      string(APPEND costs_text
        "set_tests_properties([=[${case_name}]=] PROPERTIES COST ${case_cost} TIMEOUT ${case_timeout})\n")
    endforeach()
    file(WRITE "${costs_file}" "${costs_text}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${costs_file}")
  endif()
endfunction()
