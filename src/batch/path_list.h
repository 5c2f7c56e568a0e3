// The images to convert: the operands, then the entries of a list file read
// one at a time as they are asked for.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace idx2bmp::batch {

struct ListEntry {
  std::string path;
  // Longer than any path the system accepts: path holds only its first
  // bytes, and the entry names no file.
  bool too_long = false;
};

// The rules that cut a list into entries, shared by reading and counting so
// that the two always agree. An entry ends at the separator (the last one
// may lack it). With '\n', blank lines are no entries and a CR before the LF
// is dropped; with '\0' every byte counts. An entry past longest bytes is
// given at once as too long, and its rest, up to the separator, skipped.
class EntrySplitter {
 public:
  EntrySplitter(char separator, std::size_t longest) : separator_(separator), longest_(longest) {}

  // Takes the list's next byte: true when that completes an entry, which
  // take_entry() then gives.
  bool add(char byte);
  // At the end of the list: true when an entry without its separator is left.
  bool finish();

  ListEntry take_entry();
  void drop_entry();

 private:
  bool append(char byte);

  const char separator_;
  const std::size_t longest_;
  ListEntry entry_;
  bool carriage_return_held_ = false;  // dropped if the LF follows
  bool skipping_rest_ = false;         // of an entry given as too long
};

class PathList {
 public:
  // Takes the operands only.
  explicit PathList(std::vector<std::string> operands);
  // Also the list at list_path ("-": standard input). A list that is a
  // regular file (standard input too) is counted at once, from where it
  // stands, so that known_total() can say how many entries there are.
  // Throws BatchError, saying why, when the list cannot be opened or is a
  // directory: "cannot open list 'x': no such file".
  PathList(std::vector<std::string> operands, const std::string& list_path, char separator);
  PathList(const PathList&) = delete;
  PathList& operator=(const PathList&) = delete;
  ~PathList();

  // The next entry, or nullopt once every one was given. Blocks while the
  // list's writer is slow.
  std::optional<ListEntry> next();

  // How many entries there are, when that is known before reading: the
  // operands, plus the entries of a list that is a regular file.
  std::optional<std::size_t> known_total() const;

  // True once next() gave its last entry (not when it gave up, abandoned).
  bool ended() const { return exhausted_; }

  // True when reading the list failed before its end; read_error() says why.
  bool read_failed() const { return read_failed_; }
  const char* read_error() const { return read_error_; }

  // From another thread, after a stop: a next() under way gives up at its
  // next byte, as at the end of the list (one blocked in a read is woken
  // with interrupt_blocked_read). An endless entry cannot hold it.
  void abandon() noexcept { abandoned_.store(true, std::memory_order_relaxed); }
  // After abandon(), once no other thread reads: next() reads on from where
  // it gave up, the entry it was in the middle of included.
  void resume() noexcept;

 private:
  std::vector<std::string> operands_;
  std::size_t next_operand_ = 0;
  std::FILE* list_ = nullptr;
  bool owns_list_ = false;
  std::optional<EntrySplitter> splitter_;
  std::optional<std::size_t> list_total_;
  bool exhausted_ = false;
  bool read_failed_ = false;
  const char* read_error_ = "";
  std::atomic<bool> abandoned_{false};
};

}  // namespace idx2bmp::batch
