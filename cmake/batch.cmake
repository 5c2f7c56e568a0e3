# idx2bmp-batch: the batch program on the same core, its manual page and
# install rules, and its tests. A cross build for Windows builds
# idx2bmp-batch.exe beside idx2bmp.exe.

add_library(idx2bmp_batch_core STATIC
  src/batch/batch_run.cpp
  src/batch/console.cpp
  src/batch/options.cpp
  src/batch/path_list.cpp
  src/batch/work_queue.cpp
)
if(WIN32)
  target_sources(idx2bmp_batch_core PRIVATE
    src/platform/processors_windows.cpp
    src/platform/stop_request_windows.cpp
    src/platform/terminal_windows.cpp
  )
else()
  target_sources(idx2bmp_batch_core PRIVATE
    src/platform/processors_posix.cpp
    src/platform/stop_request_posix.cpp
    src/platform/terminal_posix.cpp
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

# Install: beside idx2bmp, with its own manual page (a text rendering in the
# Windows zip). To be folded into cmake/packaging.cmake.
set(IDX2BMP_BATCH_MANUAL_PAGE ${PROJECT_SOURCE_DIR}/man/idx2bmp-batch.1)
find_program(IDX2BMP_GROFF groff)
if(WIN32)
  install(TARGETS idx2bmp-batch RUNTIME DESTINATION .)
  if(IDX2BMP_GROFF)
    set(IDX2BMP_BATCH_MANUAL_TEXT ${PROJECT_BINARY_DIR}/idx2bmp-batch.txt)
    add_custom_command(
      OUTPUT ${IDX2BMP_BATCH_MANUAL_TEXT}
      COMMAND ${CMAKE_COMMAND} -DGROFF=${IDX2BMP_GROFF} -DPAGE=${IDX2BMP_BATCH_MANUAL_PAGE}
              -DOUTPUT=${IDX2BMP_BATCH_MANUAL_TEXT} -P ${PROJECT_SOURCE_DIR}/cmake/render_manual.cmake
      DEPENDS ${IDX2BMP_BATCH_MANUAL_PAGE} ${PROJECT_SOURCE_DIR}/cmake/render_manual.cmake
      COMMENT "Rendering the batch manual as text")
    add_custom_target(idx2bmp_batch_manual_text ALL DEPENDS ${IDX2BMP_BATCH_MANUAL_TEXT})
    install(FILES ${IDX2BMP_BATCH_MANUAL_TEXT} DESTINATION .)
  endif()
else()
  include(GNUInstallDirs)
  install(TARGETS idx2bmp-batch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${IDX2BMP_BATCH_MANUAL_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

if(IDX2BMP_BUILD_TESTS AND NOT WIN32)
  add_test(NAME man_page_lint_batch
           COMMAND ${CMAKE_COMMAND} -DGROFF=${IDX2BMP_GROFF} -DPAGE=${IDX2BMP_BATCH_MANUAL_PAGE}
                   -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/check_manual.cmake)
  add_subdirectory(tests/batch)
endif()
