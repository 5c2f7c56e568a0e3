# Fails when a test name could differ between two builds of the same commit:
# a CTest name that carries a parameter's printed value, or a test program
# that prints a parameter as raw bytes (padding and pointers included), which
# GoogleTest does for a type without a printer. Names given twice fail too.
# Usage: cmake -DCTEST=<ctest> -DBUILD_DIR=<build directory> -P check_test_names.cmake

cmake_minimum_required(VERSION 3.20)

execute_process(
  COMMAND ${CTEST} --test-dir ${BUILD_DIR} -N --show-only=json-v1
  RESULT_VARIABLE status
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest cannot list the tests (status ${status}):\n${errors}")
endif()

string(JSON count LENGTH "${listing}" tests)
math(EXPR last "${count} - 1")
set(seen "")
set(programs "")
set(problems "")
foreach(i RANGE ${last})
  string(JSON test GET "${listing}" tests ${i})
  string(JSON name GET "${test}" name)
  if(name MATCHES "#|GetParam|byte object")
    string(APPEND problems "  name with a printed value: ${name}\n")
  endif()
  if(name IN_LIST seen)
    string(APPEND problems "  name given twice: ${name}\n")
  endif()
  list(APPEND seen "${name}")
  string(JSON command GET "${test}" command)
  if(command MATCHES "\"--gtest_filter=")
    string(JSON program GET "${test}" command 0)
    list(APPEND programs "${program}")
  endif()
endforeach()

list(REMOVE_DUPLICATES programs)
foreach(program IN LISTS programs)
  execute_process(
    COMMAND ${program} --gtest_list_tests
    RESULT_VARIABLE status
    OUTPUT_VARIABLE tests)
  if(NOT status EQUAL 0)
    string(APPEND problems "  ${program} cannot list its tests (status ${status})\n")
  endif()
  string(REGEX MATCHALL "[^\n]*-byte object <[^\n]*" raw "${tests}")
  foreach(line IN LISTS raw)
    string(REGEX REPLACE " *# GetParam\\(\\) = .*" "" line "${line}")
    string(STRIP "${line}" line)
    string(APPEND problems "  ${program}: ${line} prints its parameter as raw bytes\n")
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "test names that change from build to build:\n${problems}"
                      "Give each parameter type a PrintTo and discover with NO_PRETTY_VALUES.")
endif()
list(LENGTH programs program_count)
message(STATUS "${count} test names checked, and the parameters of ${program_count} test programs")
