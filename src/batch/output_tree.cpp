// The output tree's paths.
#include "batch/output_tree.h"

#include <cstddef>
#include <string_view>

#include "paths/output_name.h"
#include "platform/code_page.h"

namespace idx2bmp::batch {
namespace {

bool is_separator(char c, PathRules rules) {
  return c == '/' || (rules == PathRules::windows && c == '\\');
}

// The end of the component starting at begin: the next separator, or the
// end of the path. A double-byte character's second byte never ends it.
std::size_t component_end(std::string_view path, std::size_t begin, PathRules rules) {
  std::size_t i = begin;
  while (i < path.size() && !is_separator(path[i], rules)) {
    if (rules == PathRules::windows && is_double_byte_lead(static_cast<unsigned char>(path[i]))) {
      ++i;
    }
    ++i;
  }
  return i < path.size() ? i : path.size();
}

// Where the path goes on after its root: its leading separators, and on
// Windows a drive letter and colon before them, or the server and share
// after two leading separators (which also covers "\\?\C:\").
std::size_t after_root(std::string_view path, PathRules rules) {
  std::size_t i = 0;
  if (rules == PathRules::windows) {
    if (path.size() >= 2 && path[1] == ':') {
      i = 2;
    } else if (path.size() >= 2 && is_separator(path[0], rules) && is_separator(path[1], rules)) {
      const std::size_t server_end = component_end(path, 2, rules);
      i = server_end < path.size() ? component_end(path, server_end + 1, rules) : server_end;
    }
  }
  while (i < path.size() && is_separator(path[i], rules)) ++i;
  return i;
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

bool has_parent_step(const std::string& image_path, PathRules rules) {
  std::size_t begin = after_root(image_path, rules);
  while (begin <= image_path.size()) {
    const std::size_t end = component_end(image_path, begin, rules);
    if (std::string_view(image_path.data() + begin, end - begin) == "..") return true;
    begin = end + 1;
  }
  return false;
}

}  // namespace idx2bmp::batch
