// idx2bmp IMAGE LOW_TABLE HIGH_TABLE: writes IMAGE's picture as a bitmap file
// beside it. Silent with exit status 0 on success; a failure report on
// standard output and exit status 1 otherwise. "--help" or "--version" alone
// prints the usage or the version instead (exit status 1 if it cannot).
#include "command_line/usage.h"
#include "convert.h"
#include "failures/failure_report.h"
#include "platform/command_line.h"
#include "platform/standard_descriptors.h"
#include "platform/standard_streams.h"
#include "platform/write_signals.h"

namespace idx2bmp {

// ConvertImage on command-line arguments 1, 2 and 3.
void ConvertImage() {
  ConvertImage(command_line_argument(1), command_line_argument(2), command_line_argument(3));
}

}  // namespace idx2bmp

int main(int argc, char** argv) {
  idx2bmp::open_closed_standard_streams();
  idx2bmp::ignore_write_signals();
  idx2bmp::set_command_line(argc, argv);
  // A usage or version that could not be written fails with status 1 alone:
  // idx2bmp never writes standard error.
  return idx2bmp::run_with_failure_report([] {
    if (const auto text = idx2bmp::help_or_version_text(idx2bmp::command_line_argument_count(),
                                                        idx2bmp::command_line_argument(1))) {
      return idx2bmp::write_standard_output_checked(*text) ? idx2bmp::kExitFailure
                                                           : idx2bmp::kExitSuccess;
    }
    idx2bmp::ConvertImage();
    return idx2bmp::kExitSuccess;
  });
}
