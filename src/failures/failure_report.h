// The failure report and exit status that end the process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace idx2bmp {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

// "Exception <class> in module <module> at <offset>." LF "<message>", with a
// dot added unless the message is empty or ends in one, cut to 1023
// characters, then CR LF. The offset is 8 upper-case hex digits.
std::string format_failure_report(std::string_view class_name, std::string_view module,
                                  std::uint32_t offset, std::string_view message);

// Inside a handler of an Exception or std::bad_alloc: the report of the
// failure being handled (EOutOfMemory "Out of memory" for std::bad_alloc),
// with module as the program's name. Empty when memory runs out for the
// report itself.
std::string current_failure_report(std::string_view module) noexcept;

// Runs the program's work. Returns the status it returns, silently; after
// any failure (memory exhaustion included) writes the report to standard
// output and returns kExitFailure.
int run_with_failure_report(const std::function<int()>& run);

}  // namespace idx2bmp
