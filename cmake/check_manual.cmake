# Fails when groff warns about the manual page, or when the page's header
# names another version than the project's; skipped without groff.
# Usage: cmake -DGROFF=<groff> -DPAGE=<page> -DVERSION=<version> -P check_manual.cmake

# The test reads this line as a skip (its SKIP_REGULAR_EXPRESSION).
if(NOT GROFF)
  message("skipped: groff not found (Debian package groff-base) to check ${PAGE}")
  return()
endif()

execute_process(
  COMMAND ${GROFF} -ww -man -Tutf8 -z ${PAGE}
  RESULT_VARIABLE status
  ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff -ww rejects ${PAGE} (status ${status}):\n${warnings}")
endif()

file(STRINGS ${PAGE} title REGEX "^\\.TH ")
if(NOT title MATCHES "\"idx2bmp ${VERSION}\"")
  message(FATAL_ERROR "${PAGE} is headed '${title}', not version ${VERSION}")
endif()
