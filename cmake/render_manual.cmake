# Renders the manual page as plain ASCII text with CR LF line ends, for the
# Windows package.
# Usage: cmake -DGROFF=<groff> -DPAGE=<page> -DOUTPUT=<text file> -P render_manual.cmake

# -c -b -u: no escape sequences and no overstriking, just characters.
execute_process(
  COMMAND ${GROFF} -man -Tascii -P-c -P-b -P-u ${PAGE}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE text
  ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff cannot render ${PAGE} (status ${status}):\n${warnings}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
