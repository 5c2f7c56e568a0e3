// Where failures become the report and the exit status.
#include "failures/failure_report.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <new>

#include "failures/failure.h"
#include "failures/failure_reserve.h"
#include "platform/executable.h"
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

// A report as format_failure_report makes it, in room of its own, without
// the heap.
class ReportText {
 public:
  ReportText(std::string_view class_name, std::string_view module, std::uint32_t offset,
             std::string_view message) noexcept {
    char address[9];
    std::snprintf(address, sizeof address, "%08X", static_cast<unsigned>(offset));
    for (std::string_view part :
         {std::string_view("Exception "), class_name, std::string_view(" in module "), module,
          std::string_view(" at "), std::string_view(address), std::string_view(".\n"), message}) {
      append(part);
    }
    if (!message.empty() && message.back() != '.') append(".");
    append_uncut("\r\n");
  }
  std::string_view text() const noexcept { return {text_, length_}; }

 private:
  // Cut at the report's longest length.
  void append(std::string_view part) noexcept {
    const std::size_t kept = std::min(part.size(), kLongestReport - length_);
    part.copy(text_ + length_, kept);
    length_ += kept;
  }
  void append_uncut(std::string_view part) noexcept {
    part.copy(text_ + length_, part.size());
    length_ += part.size();
  }

  char text_[kLongestReport + 2];
  std::size_t length_ = 0;
};

// Memory was too short for the run to start: its report is made and written
// without the heap.
void write_report_of_no_memory() noexcept {
  char module[256];
  const ReportText report("EOutOfMemory", program_file_name(module), out_of_memory_offset(),
                          "Out of memory");
  write_standard_output(report.text());
}

}  // namespace

std::string format_failure_report(std::string_view class_name, std::string_view module,
                                  std::uint32_t offset, std::string_view message) {
  return std::string(ReportText(class_name, module, offset, message).text());
}

std::string current_failure_report(std::string_view module) noexcept {
  // A report that cannot even be built, for want of memory, is a report that
  // cannot be written: the caller still ends with its exit status.
  std::string report;
  try {
    try {
      throw;
    } catch (const Exception& failure) {
      report = format_failure_report(failure.class_name(), module, failure.raise_offset(),
                                     failure.message());
    } catch (const std::bad_alloc&) {
      report =
          format_failure_report("EOutOfMemory", module, out_of_memory_offset(), "Out of memory");
    }
  } catch (const std::bad_alloc&) {
  }
  // Taken again for the next failure, where the run goes on (a batch).
  take_failure_reserve();
  return report;
}

int run_with_failure_report(const std::function<int()>& run) {
  // Without even the reserve, no failure could be thrown: the run ends at
  // once with the report of memory running out.
  if (!take_failure_reserve()) {
    write_report_of_no_memory();
    return kExitFailure;
  }
  try {
    return run();
  } catch (const Exception&) {
    write_current_failure_report();
  } catch (const std::bad_alloc&) {
    write_current_failure_report();
  }
  return kExitFailure;
}

}  // namespace idx2bmp
