// The images to convert: the operands, then the entries of a list file read
// one at a time as they are asked for.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace idx2bmp::batch {

struct ListEntry {
  std::string path;
  bool too_long = false;
};

class PathList {
 public:
  // Takes the operands only.
  explicit PathList(std::vector<std::string> operands);
  // Also the list at list_path ("-": standard input), its entries ended by
  // the separator (the last one may lack it). Throws std::runtime_error when
  // the list cannot be opened.
  PathList(std::vector<std::string> operands, const std::string& list_path, char separator);
  PathList(const PathList&) = delete;
  PathList& operator=(const PathList&) = delete;
  ~PathList();

  // The next path, or nullopt once every one was given. Blocks while the
  // list's writer is slow.
  std::optional<ListEntry> next();

  // How many paths there are, when that is known before reading: with no
  // list file, the number of operands.
  std::optional<std::size_t> known_total() const;

  // True when reading the list failed before its end.
  bool read_failed() const { return read_failed_; }

 private:
  std::vector<std::string> operands_;
  std::size_t next_operand_ = 0;
  std::FILE* list_ = nullptr;
  bool owns_list_ = false;
  char separator_ = '\n';
  bool exhausted_ = false;
  bool read_failed_ = false;
};

}  // namespace idx2bmp::batch
