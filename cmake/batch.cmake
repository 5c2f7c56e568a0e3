# idx2bmp-batch: the batch program on the same core, and its tests. A cross
# build for Windows builds idx2bmp-batch.exe beside idx2bmp.exe. Its install
# rules and manual page come with the other programs' in packaging.cmake.

add_library(idx2bmp_batch_core STATIC
  src/batch/batch_run.cpp
  src/batch/console.cpp
  src/batch/options.cpp
  src/batch/output_tree.cpp
  src/batch/path_list.cpp
  src/batch/run_log.cpp
  src/batch/work_queue.cpp
)
if(WIN32)
  target_sources(idx2bmp_batch_core PRIVATE
    src/platform/blocked_read_windows.cpp
    src/platform/file_system_windows.cpp
    src/platform/list_file_windows.cpp
    src/platform/processors_windows.cpp
    src/platform/stop_request_windows.cpp
    src/platform/terminal_width_windows.cpp
  )
else()
  target_sources(idx2bmp_batch_core PRIVATE
    src/platform/blocked_read_posix.cpp
    src/platform/file_system_posix.cpp
    src/platform/list_file_posix.cpp
    src/platform/processors_posix.cpp
    src/platform/stop_request_posix.cpp
    src/platform/terminal_width_posix.cpp
  )
endif()
target_link_libraries(idx2bmp_batch_core PUBLIC idx2bmp_core)
idx2bmp_set_warnings(idx2bmp_batch_core)

add_executable(idx2bmp-batch src/batch/main.cpp)
target_link_libraries(idx2bmp-batch PRIVATE idx2bmp_batch_core)
idx2bmp_set_warnings(idx2bmp-batch)
if(MINGW)
  target_link_options(idx2bmp-batch PRIVATE -static)
endif()

if(IDX2BMP_BUILD_TESTS AND NOT WIN32)
  add_subdirectory(tests/batch)
endif()
