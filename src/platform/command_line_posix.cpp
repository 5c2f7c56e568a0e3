// Command-line arguments on POSIX systems, which pass them already split.
#include <vector>

#include "platform/command_line.h"

namespace idx2bmp {
namespace {

std::vector<std::string>& stored_items() {
  static std::vector<std::string> items;
  return items;
}

}  // namespace

void set_command_line(int argc, char** argv) { stored_items().assign(argv, argv + argc); }

const std::vector<std::string>& command_line_items() { return stored_items(); }

}  // namespace idx2bmp
