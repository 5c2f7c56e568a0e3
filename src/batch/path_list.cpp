// Reading the image paths.
#include "batch/path_list.h"

#include <utility>

#include "batch/batch_error.h"
#include "platform/error_reason.h"
#include "platform/list_file.h"

namespace idx2bmp::batch {
namespace {

// The entries from the list's position to its end, which it then goes back
// to; nothing when a read fails (reading will then say so).
std::optional<std::size_t> count_entries(std::FILE* list, EntrySplitter splitter) {
  const long start = std::ftell(list);
  if (start < 0) return std::nullopt;
  std::size_t count = 0;
  char block[1 << 16];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, list)) > 0) {
    for (std::size_t i = 0; i < got; ++i) {
      if (splitter.add(block[i])) {
        splitter.drop_entry();
        ++count;
      }
    }
  }
  const bool read_failed = std::ferror(list) != 0;
  if (splitter.finish()) ++count;
  std::clearerr(list);
  if (std::fseek(list, start, SEEK_SET) != 0 || read_failed) return std::nullopt;
  return count;
}

}  // namespace

bool EntrySplitter::add(char byte) {
  if (byte == separator_) {
    carriage_return_held_ = false;
    if (std::exchange(skipping_rest_, false)) return false;
    return separator_ != '\n' || !entry_.path.empty();
  }
  if (skipping_rest_) return false;
  if (std::exchange(carriage_return_held_, false) && append('\r')) return true;
  if (separator_ == '\n' && byte == '\r') {
    carriage_return_held_ = true;
    return false;
  }
  return append(byte);
}

bool EntrySplitter::finish() {
  if (std::exchange(skipping_rest_, false)) return false;
  if (std::exchange(carriage_return_held_, false) && append('\r')) return true;
  return !entry_.path.empty();
}

ListEntry EntrySplitter::take_entry() { return std::exchange(entry_, ListEntry{}); }

void EntrySplitter::drop_entry() {
  entry_.path.clear();
  entry_.too_long = false;
}

// True when the byte makes the entry too long: it is then complete.
bool EntrySplitter::append(char byte) {
  if (entry_.path.size() < longest_) {
    entry_.path.push_back(byte);
    return false;
  }
  entry_.too_long = true;
  skipping_rest_ = true;
  return true;
}

PathList::PathList(std::vector<std::string> operands) : operands_(std::move(operands)) {}

PathList::PathList(std::vector<std::string> operands, const std::string& list_path, char separator)
    : operands_(std::move(operands)), splitter_(std::in_place, separator, longest_path_bytes()) {
  if (list_path == "-") {
    list_ = stdin;
    // A directory is no list: said now, before any image.
    if (is_directory(list_)) {
      set_last_error_is_directory();
      throw BatchError("cannot open list '-': " + std::string(last_error_reason()));
    }
  } else {
    // Bytes as they are on every system: the splitter drops the CR of a CR LF.
    list_ = open_list_file(list_path);
    if (!list_) {
      const char* reason = last_error_reason();
      throw BatchError("cannot open list '" + list_path + "': " + reason);
    }
    owns_list_ = true;
  }
  // Only a regular file is read twice: a pipe or device would lose what
  // the count read, or never end.
  if (is_regular_file(list_)) list_total_ = count_entries(list_, *splitter_);
}

PathList::~PathList() {
  if (owns_list_) std::fclose(list_);
}

std::optional<std::size_t> PathList::known_total() const {
  if (!list_) return operands_.size();
  if (list_total_) return operands_.size() + *list_total_;
  return std::nullopt;
}

void PathList::resume() noexcept {
  abandoned_.store(false, std::memory_order_relaxed);
  // A read the pool's wake-up interrupted is no failure of the list.
  if (list_) std::clearerr(list_);
}

std::optional<ListEntry> PathList::next() {
  if (next_operand_ < operands_.size()) return ListEntry{std::move(operands_[next_operand_++])};
  if (list_ && !exhausted_) {
    while (!abandoned_.load(std::memory_order_relaxed)) {
      // The reader's thread alone reads the list.
      const int c = next_byte_unlocked(list_);
      if (c == EOF) {
        // A non-blocking standard input says "nothing yet", not "no more".
        if (std::ferror(list_) && wait_until_readable(list_)) {
          std::clearerr(list_);
          continue;
        }
        break;
      }
      if (splitter_->add(static_cast<char>(c))) return splitter_->take_entry();
    }
    // Abandoned: the entry begun stays with the splitter, for resume().
    if (abandoned_.load()) return std::nullopt;
    read_failed_ = std::ferror(list_) != 0;
    if (read_failed_) read_error_ = last_error_reason();
    exhausted_ = true;
    // An entry cut short by a failed read is no path of the list.
    if (!read_failed_ && splitter_->finish()) return splitter_->take_entry();
  }
  exhausted_ = true;
  return std::nullopt;
}

}  // namespace idx2bmp::batch
