// The output tree's paths.
#include "batch/output_tree.h"

#include <cstddef>
#include <string_view>

#include "paths/output_name.h"

namespace idx2bmp::batch {
namespace {

// Whether Windows opens the component as the file it names. Its reserved
// device names stand for the device whatever their extension and blanks
// ("nul.txt", "CON .raw"); a colon opens a stream of a file; a dot or blank
// at the end is dropped. None of these bytes is ever a double-byte trail.
bool names_a_windows_file(std::string_view component) {
  if (component.empty() || component == ".") return true;
  if (component.find(':') != std::string_view::npos) return false;
  if (component.back() == '.' || component.back() == ' ') return false;
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper(base);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
      upper == "CONOUT$") {
    return false;
  }
  // COM0-9 and LPT0-9, and with the superscript digits of code page 1252.
  const bool numbered_port =
      upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT"));
  const unsigned char digit = numbered_port ? static_cast<unsigned char>(upper[3]) : 0;
  return !(numbered_port &&
           ((digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3));
}

}  // namespace

std::string output_path_in_tree(const std::string& dir, const std::string& image_path,
                                PathRules rules) {
  std::string relative;
  std::size_t begin = after_root(image_path, rules);
  while (begin < image_path.size()) {
    const std::size_t end = component_end(image_path, begin, rules);
    const std::string_view component(image_path.data() + begin, end - begin);
    if (!component.empty() && component != ".") {
      relative += component;
      if (end < image_path.size()) relative += image_path[end];  // its own separator
    }
    begin = end + 1;
  }
  const bool separated = !dir.empty() && (is_separator(dir.back(), rules) ||
                                          (rules == PathRules::windows && dir.back() == ':'));
  return dir + (separated ? "" : "/") + output_path_for(relative);
}

bool leaves_tree(const std::string& image_path, PathRules rules) {
  std::size_t begin = after_root(image_path, rules);
  while (begin <= image_path.size()) {
    const std::size_t end = component_end(image_path, begin, rules);
    const std::string_view component(image_path.data() + begin, end - begin);
    if (component == "..") return true;
    if (rules == PathRules::windows) {
      // The last component is the image's name; its output's name is made.
      const bool last = end == image_path.size();
      if (!names_a_windows_file(last ? output_path_for(std::string(component)) : component)) {
        return true;
      }
    }
    begin = end + 1;
  }
  return false;
}

}  // namespace idx2bmp::batch
