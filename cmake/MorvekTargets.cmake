# Helpers shared by every component folder. A component keeps its sources
# beside its headers and its tests in tests/ next to them.

function(morvek_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wimplicit-fallthrough)
  if(MORVEK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# morvek_component(<target> [DIRS <subdir>...] [DEPS <lib>...])
# Builds every .cpp in the current folder (and the listed sub-folders) into a
# static library whose include root is the repository root.
function(morvek_component target)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(dir IN LISTS ARG_DIRS)
    list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  if(NOT sources)
    # A component that has only headers so far.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  morvek_warnings(${target})
endfunction()

# Every unit test has a time limit, so a deadlock fails its run in minutes
# rather than holding CI until the run's own limit.
set(MORVEK_TEST_TIMEOUT 600 CACHE STRING "Time limit in seconds of one run of a test binary")

# morvek_add_gtest_shards(<target> LABEL <label> [THREADS] [SHARDS <n>] [TIMEOUT <seconds>]
#                         [OWN_PROCESS <gtest filter>...])
# Registers a GoogleTest executable with CTest as <n> shards: each shard is one
# process that runs its share of the binary's tests (GoogleTest's own
# sharding), so a test costs its own time rather than a process start-up.
# Tests that need a process to themselves (they install the process-wide
# logger, say) are named by OWN_PROCESS filters: each runs alone and the
# shards leave it out. One test runs alone with
#   <binary> --gtest_filter='Suite.Name'
# THREADS marks the binaries that test threads, locks, sockets and watchers:
# their tests also get the label "threads", and the target morvek_thread_tests
# builds them, so the ThreadSanitizer configuration builds and runs those and
# nothing else.
# Adds to `target` a generated source carrying the text files
# <INPUT_DIR>/<id>.<EXTENSION> as byte arrays, looked up by id through
# FUNCTION, declared in HEADER (see cmake/EmbedTexts.cmake).
function(morvek_embed_texts target)
  cmake_parse_arguments(EMBED "" "NAME;HEADER;NAMESPACE;FUNCTION;INPUT_DIR;EXTENSION;COMMENT" "IDS"
                        ${ARGN})
  set(files)
  foreach(id IN LISTS EMBED_IDS)
    list(APPEND files ${EMBED_INPUT_DIR}/${id}.${EMBED_EXTENSION})
  endforeach()
  list(JOIN EMBED_IDS "," id_list)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/generated/${EMBED_NAME}.cpp)
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND}
      -DOUTPUT=${source}
      -DHEADER=${EMBED_HEADER}
      -DNAMESPACE=${EMBED_NAMESPACE}
      -DFUNCTION=${EMBED_FUNCTION}
      -DINPUT_DIR=${EMBED_INPUT_DIR}
      -DIDS=${id_list}
      -DEXTENSION=${EMBED_EXTENSION}
      -P ${PROJECT_SOURCE_DIR}/cmake/EmbedTexts.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/EmbedTexts.cmake
    COMMENT "${EMBED_COMMENT}"
    VERBATIM)
  target_sources(${target} PRIVATE ${source})
endfunction()

function(morvek_add_gtest_shards target)
  cmake_parse_arguments(ARG "THREADS" "LABEL;SHARDS;TIMEOUT" "OWN_PROCESS" ${ARGN})
  set(labels ${ARG_LABEL})
  if(ARG_THREADS)
    list(APPEND labels threads)
  endif()
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 3)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${MORVEK_TEST_TIMEOUT})
  endif()
  set(environment "MORVEK_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  set(excluded)
  foreach(filter IN LISTS ARG_OWN_PROCESS)
    add_test(NAME ${target}.${filter} COMMAND ${target} --gtest_filter=${filter})
    set_tests_properties(${target}.${filter} PROPERTIES
      LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${environment}")
    list(APPEND excluded ${filter})
  endforeach()
  set(filter_args)
  if(excluded)
    list(JOIN excluded ":" excluded_text)
    set(filter_args --gtest_filter=-${excluded_text})
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(index RANGE 0 ${last})
    set(name ${target}.shard-${index}-of-${ARG_SHARDS})
    add_test(NAME ${name} COMMAND ${target} ${filter_args})
    set_tests_properties(${name} PROPERTIES
      LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
  endforeach()
  if(ARG_THREADS)
    if(NOT TARGET morvek_thread_tests)
      add_custom_target(morvek_thread_tests)
    endif()
    add_dependencies(morvek_thread_tests ${target})
  endif()
endfunction()

# morvek_test_code(<target>)
# What every test executable shares: the warnings, GoogleTest and GoogleMock.
# (Precompiled GoogleTest headers would save about a second per test file,
# but GCC 12 then reports false array-bounds warnings from the standard
# library inlined into test code.)
#
# Test code is compiled without optimisation in every configuration: the code
# under test keeps its configuration's flags (it lives in the libraries), while
# the test files, most of the build, compile in less than half the time.
#
# The test files of one binary are compiled a few at a time as one unit (a
# unity build): each test file alone spends most of its compile time on the
# GoogleTest and GoogleMock headers, which a batch parses once. Names local to
# a test file (helpers in anonymous namespaces, file-level constants) must
# therefore be unique within its binary. MORVEK_TEST_UNITY_BATCH=1 compiles
# each test file on its own, as an editor's compile database expects.
set(MORVEK_TEST_UNITY_BATCH 16 CACHE STRING "How many test files are compiled as one unit")
function(morvek_test_code target)
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${target} PRIVATE -O0)
  morvek_warnings(${target})
  if(MORVEK_TEST_UNITY_BATCH GREATER 1)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${MORVEK_TEST_UNITY_BATCH})
  endif()
endfunction()

# morvek_test_binary(<target> LABEL <label> [THREADS] [SHARDS <n>] [TIMEOUT <seconds>]
#                    [OWN_PROCESS <gtest filter>...] SOURCES <file>... DEPS <lib>...)
# One GoogleTest executable whose tests CTest runs with the given label, in a
# few shards (see morvek_add_gtest_shards).
function(morvek_test_binary target)
  if(NOT MORVEK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "THREADS" "LABEL;SHARDS;TIMEOUT" "SOURCES;DEPS;OWN_PROCESS" ${ARGN})
  set(threads)
  if(ARG_THREADS)
    set(threads THREADS)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  morvek_test_code(${target})
  morvek_add_gtest_shards(${target} LABEL ${ARG_LABEL} ${threads} SHARDS "${ARG_SHARDS}"
    TIMEOUT "${ARG_TIMEOUT}" OWN_PROCESS ${ARG_OWN_PROCESS})
endfunction()

# morvek_component_tests(<target> [THREADS] [SHARDS <n>]
#                        [OWN_PROCESS <gtest filter>...] DEPS <lib>...)
# One GoogleTest executable per component, from tests/*.cpp, labelled unit.
function(morvek_component_tests target)
  if(NOT MORVEK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "THREADS" "SHARDS" "DEPS;OWN_PROCESS" ${ARGN})
  set(threads)
  if(ARG_THREADS)
    set(threads THREADS)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  morvek_test_binary(${target} LABEL unit ${threads} SHARDS "${ARG_SHARDS}"
    OWN_PROCESS ${ARG_OWN_PROCESS} SOURCES ${sources} DEPS ${ARG_DEPS})
endfunction()
