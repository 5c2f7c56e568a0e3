// The output tree's paths.
#include "batch/output_tree.h"

#include <cstddef>
#include <string_view>

#include "paths/output_name.h"

namespace idx2bmp::batch {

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
