// The path rules.
#include "paths/path_rules.h"

#include "platform/code_page.h"

namespace idx2bmp {

bool is_separator(char c, PathRules rules) {
  return c == '/' || (rules == PathRules::windows && c == '\\');
}

std::size_t component_end(std::string_view path, std::size_t begin, PathRules rules) {
  std::size_t i = begin;
  while (i < path.size() && !is_separator(path[i], rules)) {
    // A double-byte character's second byte can have a backslash's value, so both bytes are passed
    // together.
    if (rules == PathRules::windows && is_double_byte_lead(static_cast<unsigned char>(path[i]))) {
      ++i;
    }
    ++i;
  }
  // A lead byte at the very end takes i to size() + 1, hence the cap.
  return i < path.size() ? i : path.size();
}

std::size_t after_root(std::string_view path, PathRules rules) {
  std::size_t i = 0;
  if (rules == PathRules::windows) {
    if (path.size() >= 2 && path[1] == ':') {
      i = 2;
    } else if (path.size() >= 2 && is_separator(path[0], rules) && is_separator(path[1], rules)) {
      // In "\\server\share\dir" the server ends at 8 and the share at 14; the loop below then goes
      // on to 15.
      const std::size_t server_end = component_end(path, 2, rules);
      i = server_end < path.size() ? component_end(path, server_end + 1, rules) : server_end;
    }
  }
  while (i < path.size() && is_separator(path[i], rules)) ++i;
  return i;
}

std::size_t name_start(std::string_view path, PathRules rules) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (is_separator(c, rules) || (rules == PathRules::windows && c == ':')) {
      // Later separators overwrite earlier ones; a path that ends in one gives its own size, an
      // empty name.
      start = i + 1;
    } else if (rules == PathRules::windows && is_double_byte_lead(static_cast<unsigned char>(c))) {
      ++i;
    }
  }
  return start;
}

}  // namespace idx2bmp
