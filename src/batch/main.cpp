// idx2bmp-batch [OPTION]... LOW_TABLE HIGH_TABLE [IMAGE]...: converts many
// images with one pair of colour tables, several at once.
#include <string>
#include <vector>

#include "batch/batch_run.h"
#include "batch/options.h"
#include "batch/own_files.h"
#include "failures/failure_report.h"
#include "platform/command_line.h"
#include "platform/standard_descriptors.h"
#include "platform/standard_streams.h"
#include "platform/write_signals.h"

namespace idx2bmp {
namespace {

constexpr int kExitUsage = 2;

// The usage or the version: one that cannot be written is a failure, said
// on standard error with the system's reason.
int answer(const std::string& text) {
  if (const auto reason = write_standard_output_checked(text)) {
    write_standard_error("idx2bmp-batch: write error: " + *reason + "\n");
    return kExitFailure;
  }
  return kExitSuccess;
}

int usage_mistake(const std::string& error) {
  write_standard_error("idx2bmp-batch: " + error +
                       "\nTry 'idx2bmp-batch --help' for more information.\n");
  return kExitUsage;
}

int run_command_line(const ClosedAtStart& closed) {
  // Windows splits its one command-line string once here, not once for
  // each of what may be thousands of images.
  const batch::ParsedCommandLine parsed = batch::parse_command_line(command_line_arguments());
  switch (parsed.request) {
    case batch::Request::help: return answer(batch::usage_text());
    case batch::Request::version: return answer(batch::version_text());
    case batch::Request::usage_error: return usage_mistake(parsed.error);
    case batch::Request::run: break;
  }
  // Before any file is made: a log over an input would destroy it.
  if (const auto clash = batch::own_file_clash(parsed.options)) return usage_mistake(*clash);
  // A closed standard input now reads as empty, which is no list.
  if (closed.standard_input && parsed.options.files_from == "-") {
    write_standard_error("idx2bmp-batch: cannot read the list from standard input: it is closed\n");
    return kExitFailure;
  }
  return batch::run_batch(parsed.options);
}

}  // namespace
}  // namespace idx2bmp

int main(int argc, char** argv) {
  using namespace idx2bmp;
  const ClosedAtStart closed = open_closed_standard_streams();
  ignore_write_signals();
  set_command_line(argc, argv);
  // A table that cannot be opened, and memory running out outside the
  // conversions (the command line, the list, the workers' start), are
  // reported as idx2bmp reports them.
  return run_with_failure_report([&] { return run_command_line(closed); });
}
