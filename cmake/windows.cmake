# The Windows executable. In a native build on a non-Windows host, idx2bmp.exe
# is cross-built from this same tree with MinGW-w64 when that is installed,
# and its end-to-end tests run under Wine when Wine is installed too. Inside
# that cross build, the small Windows helper the tests need is built beside
# the executable.
option(IDX2BMP_WINDOWS "Cross-build idx2bmp.exe with MinGW-w64 and test it under Wine, when found" ON)

if(WIN32)
  if(IDX2BMP_WINDOWS_TEST_HELPERS)
    add_executable(idx2bmp_run_raw tests/windows/run_raw.cpp)
    set_target_properties(idx2bmp_run_raw PROPERTIES OUTPUT_NAME run_raw)
    idx2bmp_set_warnings(idx2bmp_run_raw)
    if(MINGW)
      target_link_options(idx2bmp_run_raw PRIVATE -static)
    endif()
  endif()
  return()
endif()
if(NOT IDX2BMP_WINDOWS OR CMAKE_CROSSCOMPILING)
  return()
endif()

find_program(IDX2BMP_MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix)
if(NOT IDX2BMP_MINGW_CXX)
  message(STATUS "idx2bmp.exe: not built, no MinGW-w64 cross compiler (g++-mingw-w64-x86-64)")
  return()
endif()

# The unit tests are cross-built too, on a GoogleTest built from its sources
# (Debian package googletest), and run under Wine.
set(windows_tests OFF)
set(windows_googletest "")
if(IDX2BMP_BUILD_TESTS)
  find_path(IDX2BMP_GOOGLETEST_SOURCE_DIR CMakeLists.txt PATHS /usr/src/googletest NO_DEFAULT_PATH)
  if(IDX2BMP_GOOGLETEST_SOURCE_DIR)
    set(windows_tests ON)
    set(windows_googletest "${IDX2BMP_GOOGLETEST_SOURCE_DIR}")
  else()
    message(STATUS "idx2bmp.exe: unit tests not cross-built, no GoogleTest sources (googletest)")
  endif()
endif()

set(IDX2BMP_WINDOWS_DIR "${CMAKE_BINARY_DIR}/windows")
set(IDX2BMP_WINDOWS_EXE "${IDX2BMP_WINDOWS_DIR}/idx2bmp.exe")
set(IDX2BMP_WINDOWS_RUN_RAW "${IDX2BMP_WINDOWS_DIR}/run_raw.exe")
set(IDX2BMP_WINDOWS_UNIT_TESTS "${IDX2BMP_WINDOWS_DIR}/tests/idx2bmp_unit_tests.exe")

include(ExternalProject)
ExternalProject_Add(idx2bmp_windows
  SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  BINARY_DIR "${IDX2BMP_WINDOWS_DIR}"
  CMAKE_ARGS
    "-DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake"
    "-DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}"
    "-DIDX2BMP_WERROR=${IDX2BMP_WERROR}"
    "-DIDX2BMP_BUILD_TESTS=${windows_tests}"
    "-DIDX2BMP_GOOGLETEST_SOURCE=${windows_googletest}"
    "-DIDX2BMP_WINDOWS_TEST_HELPERS=${IDX2BMP_BUILD_TESTS}"
  INSTALL_COMMAND ""
  # The sources are this tree's own: let the inner build decide what changed.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS "${IDX2BMP_WINDOWS_EXE}" "${IDX2BMP_WINDOWS_RUN_RAW}" "${IDX2BMP_WINDOWS_UNIT_TESTS}"
)
# Configuring builds nothing yet: say what the build will do, and how not to.
message(STATUS "idx2bmp.exe: the build cross-builds it in ${IDX2BMP_WINDOWS_DIR} "
               "(-DIDX2BMP_WINDOWS=OFF leaves it out)")

if(IDX2BMP_BUILD_TESTS)
  # Debian installs the loader and the server off the PATH.
  find_program(IDX2BMP_WINE64 wine64 HINTS /usr/lib/wine)
  find_program(IDX2BMP_WINESERVER wineserver HINTS /usr/lib/wine)
  find_program(IDX2BMP_SETARCH setarch)
  if(IDX2BMP_WINE64 AND IDX2BMP_WINESERVER AND IDX2BMP_SETARCH)
    add_subdirectory(tests/windows)
  else()
    message(STATUS "idx2bmp.exe: not tested, no Wine (wine64) or setarch")
  endif()
endif()
