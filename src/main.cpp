// idx2bmp IMAGE LOW_TABLE HIGH_TABLE: writes IMAGE's picture as a bitmap file
// beside it. Silent with exit status 0 on success; a failure report on
// standard output and exit status 1 otherwise.
#include "convert.h"
#include "failure_report.h"
#include "platform/command_line.h"
#include "platform/program.h"

int main(int argc, char** argv) {
  idx2bmp::ignore_write_signals();
  idx2bmp::set_command_line(argc, argv);
  return idx2bmp::run_with_failure_report([] { idx2bmp::ConvertImage(); });
}
