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

# morvek_test_binary(<target> LABEL <label> [TIMEOUT <seconds>] SOURCES <file>... DEPS <lib>...)
# One GoogleTest executable whose tests CTest runs with the given label (and
# time limit, so that a deadlock fails a test rather than hanging the run).
function(morvek_test_binary target)
  if(NOT MORVEK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  set(timeout)
  if(ARG_TIMEOUT)
    set(timeout TIMEOUT ${ARG_TIMEOUT})
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  morvek_warnings(${target})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${ARG_LABEL} ${timeout} ENVIRONMENT "MORVEK_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# morvek_component_tests(<target> DEPS <lib>...)
# One GoogleTest executable per component, from tests/*.cpp.
function(morvek_component_tests target)
  if(NOT MORVEK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  morvek_test_binary(${target} LABEL unit SOURCES ${sources} DEPS ${ARG_DEPS})
endfunction()
