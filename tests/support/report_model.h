// The failure report the programs write, as the tests expect it: the head
// "Exception <class> in module <module> at <address>.", LF, the message, a
// dot unless the message is empty or already ends in one, the text cut to
// 1023 characters, then CR LF. The address (8 upper-case hex digits) differs
// from build to build, so reports are compared with it masked.
#pragma once

#include <cstddef>
#include <string>

namespace idx2bmp::test {

inline constexpr std::size_t kLongestReport = 1023;
inline const std::string kAddressMask = "XXXXXXXX";

// The report for the failure, kAddressMask in place of the address.
std::string expected_report(const std::string& class_name, const std::string& module,
                            const std::string& message);

// The text with the address of every report in it (" at " 8 upper-case hex
// digits ".\n") masked; an address of any other form is left as it is, so
// that the comparison with expected_report() fails.
std::string without_addresses(const std::string& text);

// The address of the first report in the text, "" when it has none.
std::string address_in(const std::string& text);

}  // namespace idx2bmp::test
