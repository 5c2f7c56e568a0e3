# The environment of the tests that gtest_discover_tests lists case by case.
# Its PROPERTIES option flattens a list-valued property such as ENVIRONMENT,
# so the environment is given to the tests afterwards, by a script CTest
# reads after the discovered tests. Generator expressions in it are
# evaluated.
#   idx2bmp_set_discovered_environment(<TEST_LIST of gtest_discover_tests> NAME=VALUE...)
include_guard(GLOBAL)

function(idx2bmp_set_discovered_environment test_list)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${test_list}_environment.cmake")
  string(CONCAT content
    "foreach(test IN LISTS ${test_list})\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT \"${ARGN}\")\n"
    "endforeach()\n")
  file(GENERATE OUTPUT "${script}" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
