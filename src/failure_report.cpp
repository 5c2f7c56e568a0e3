// Where failures become the report and the exit status.
#include "failure_report.h"

#include <cstdio>
#include <new>

#include "platform/failure.h"
#include "platform/program.h"
#include "platform/standard_streams.h"

namespace idx2bmp {
namespace {

constexpr std::size_t kLongestReport = 1023;

// Memory exhaustion has no raise site of its own: it is reported here.
[[gnu::noinline]] std::uint32_t out_of_memory_offset() {
  return program_image_offset(__builtin_return_address(0));
}

void write_current_failure_report() noexcept {
  try {
    write_standard_output(current_failure_report(program_file_name()));
  } catch (const std::bad_alloc&) {
    // No memory for the program's name either: nothing can be written.
  }
}

}  // namespace

std::string format_failure_report(std::string_view class_name, std::string_view module,
                                  std::uint32_t offset, std::string_view message) {
  char address[9];
  std::snprintf(address, sizeof address, "%08X", static_cast<unsigned>(offset));
  std::string text = "Exception ";
  text.append(class_name).append(" in module ").append(module);
  text.append(" at ").append(address).append(".\n").append(message);
  if (!message.empty() && message.back() != '.') text += '.';
  if (text.size() > kLongestReport) text.resize(kLongestReport);
  return text + "\r\n";
}

std::string current_failure_report(std::string_view module) noexcept {
  // A report that cannot even be built, for want of memory, is a report that
  // cannot be written: the caller still ends with its exit status.
  try {
    try {
      throw;
    } catch (const Exception& failure) {
      return format_failure_report(failure.class_name(), module, failure.raise_offset(),
                                   failure.message());
    } catch (const std::bad_alloc&) {
      return format_failure_report("EOutOfMemory", module, out_of_memory_offset(),
                                   "Out of memory");
    }
  } catch (const std::bad_alloc&) {
    return {};
  }
}

int run_with_failure_report(const std::function<void()>& run) {
  try {
    run();
    return kExitSuccess;
  } catch (const Exception&) {
    write_current_failure_report();
  } catch (const std::bad_alloc&) {
    write_current_failure_report();
  }
  return kExitFailure;
}

}  // namespace idx2bmp
