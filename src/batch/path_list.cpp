// Reading the image paths.
#include "batch/path_list.h"

#include <stdexcept>
#include <utility>

#include "platform/standard_streams.h"

namespace idx2bmp::batch {

PathList::PathList(std::vector<std::string> operands) : operands_(std::move(operands)) {}

PathList::PathList(std::vector<std::string> operands, const std::string& list_path,
                   char separator)
    : operands_(std::move(operands)), separator_(separator) {
  if (list_path == "-") {
    list_ = stdin;
  } else {
    // Text mode for lines: on Windows a list written there ends its lines in
    // CR LF. The NUL-separated form is taken byte for byte.
    list_ = std::fopen(list_path.c_str(), separator == '\n' ? "r" : "rb");
    if (!list_) throw std::runtime_error("cannot open list '" + list_path + "'");
    owns_list_ = true;
  }
}

PathList::~PathList() {
  if (owns_list_) std::fclose(list_);
}

std::optional<std::size_t> PathList::known_total() const {
  if (list_) return std::nullopt;
  return operands_.size();
}

std::optional<ListEntry> PathList::next() {
  if (next_operand_ < operands_.size()) return ListEntry{std::move(operands_[next_operand_++])};
  if (list_ && !exhausted_) {
    std::string path;
    for (;;) {
      const int c = std::getc(list_);
      if (c == EOF) {
        // A non-blocking standard input says "nothing yet", not "no more".
        if (std::ferror(list_) && wait_until_readable(list_)) {
          std::clearerr(list_);
          continue;
        }
        break;
      }
      if (c == static_cast<unsigned char>(separator_)) return ListEntry{path};
      path.push_back(static_cast<char>(c));
    }
    read_failed_ = std::ferror(list_) != 0;
    // An entry cut short by a failed read is no path of the list.
    if (!path.empty() && !read_failed_) return ListEntry{path};
  }
  exhausted_ = true;
  return std::nullopt;
}

}  // namespace idx2bmp::batch
