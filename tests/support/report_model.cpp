// The failure report as the tests expect it.
#include "support/report_model.h"

#include <regex>

namespace idx2bmp::test {
namespace {

// Builds the report a failure should give and masks the addresses in a real one, so that the two
// compare as plain strings. Masking and address_in() share this pattern.
const std::regex kAddress(" at ([0-9A-F]{8})\\.\n");

}  // namespace

std::string expected_report(const std::string& class_name, const std::string& module,
                            const std::string& message) {
  std::string text =
      "Exception " + class_name + " in module " + module + " at " + kAddressMask + ".\n" + message;
  if (!message.empty() && message.back() != '.') text += '.';
  // The cut follows the added dot and precedes CR LF, so a result has at most 1025 characters.
  if (text.size() > kLongestReport) text.resize(kLongestReport);
  return text + "\r\n";
}

std::string without_addresses(const std::string& text) {
  return std::regex_replace(text, kAddress, " at " + kAddressMask + ".\n");
}

std::string address_in(const std::string& text) {
  std::smatch found;
  return std::regex_search(text, found, kAddress) ? found[1].str() : "";
}

}  // namespace idx2bmp::test
