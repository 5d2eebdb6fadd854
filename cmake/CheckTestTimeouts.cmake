# Script mode (cmake -P): fails when a test of the build folder has no time
# limit of its own, so that a hang could hold a run for CTest's default of
# 25 minutes instead of failing in a few.
#
#   -DCTEST=<ctest>          the ctest program
#   -DBUILD_DIR=<folder>     the build folder whose tests are checked

execute_process(COMMAND ${CTEST} --show-only=json-v1
  WORKING_DIRECTORY ${BUILD_DIR}
  OUTPUT_VARIABLE json
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ctest --show-only=json-v1 failed in ${BUILD_DIR}")
endif()

string(JSON count LENGTH "${json}" tests)
if(count EQUAL 0)
  message(FATAL_ERROR "no tests found in ${BUILD_DIR}")
endif()
math(EXPR last "${count} - 1")
set(without)
foreach(i RANGE ${last})
  string(JSON name GET "${json}" tests ${i} name)
  string(JSON properties ERROR_VARIABLE no_properties GET "${json}" tests ${i} properties)
  set(limited OFF)
  if(NOT no_properties)
    string(JSON property_count LENGTH "${properties}")
    math(EXPR last_property "${property_count} - 1")
    foreach(j RANGE ${last_property})
      string(JSON property GET "${properties}" ${j} name)
      if(property STREQUAL "TIMEOUT")
        set(limited ON)
      endif()
    endforeach()
  endif()
  if(NOT limited)
    list(APPEND without ${name})
  endif()
endforeach()
if(without)
  list(JOIN without "\n  " listed)
  message(FATAL_ERROR "These tests have no TIMEOUT:\n  ${listed}")
endif()
message(STATUS "all ${count} tests have a time limit")
