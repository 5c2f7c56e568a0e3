// Command-line arguments on POSIX systems, which pass them already split.
#include <vector>

#include "platform/command_line.h"

namespace idx2bmp {
namespace {

std::vector<std::string>& arguments() {
  static std::vector<std::string> stored;
  return stored;
}

}  // namespace

void set_command_line(int argc, char** argv) {
  arguments().assign(argv, argv + argc);
}

std::string command_line_argument(int n) {
  const auto& stored = arguments();
  return n >= 1 && static_cast<std::size_t>(n) < stored.size() ? stored[n] : std::string();
}

}  // namespace idx2bmp
