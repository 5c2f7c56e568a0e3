// What the batch records of each image as it ends: the joblog (a
// tab-separated line per image) and the list of the images that failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.h"
#include "platform/native_file.h"

namespace idx2bmp::batch {

// The last three are a check's: the output is what the conversion would
// write now, is not there, or is something else.
enum class Outcome { converted, skipped, failed, not_started, right, missing, different };

// "converted", "skipped", "failed", "not-started", "right", "missing",
// "different".
const char* outcome_name(Outcome outcome);

// The field with tabs, newlines and backslashes written as \t, \n and \\, so
// that a record stays one line and a script can split it at tabs.
std::string escaped_field(std::string_view text);

// The same, handed to write a piece at a time: it allocates nothing, for a
// report to name its image when memory has run out.
void write_escaped_field(std::string_view text, const std::function<void(std::string_view)>& write);

struct ImageRecord {
  std::string_view image;
  std::string_view output;
  Outcome outcome = Outcome::converted;
  std::string_view class_name;  // for a failure
  std::string_view message;     // for a failure, or why it was not started
  double seconds = 0;
  std::string_view reason;  // for a failure: why, in the fixed words of the joblog
  std::optional<std::uint64_t> lacked_bytes;  // once the image was read
};

class RunLog {
 public:
  // Creates the files asked for (the joblog with its header). Throws
  // BatchError, saying which file and why, when one cannot be.
  RunLog(const std::optional<std::string>& joblog_path,
         const std::optional<std::string>& failed_list_path, char list_separator);
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;
  ~RunLog();

  // Writes the image's line, and its path to the failed list if it failed
  // (or its output was found missing or different);
  // each line in one write request, whatever its length, so that a run
  // stopped by force keeps the records of the images that ended (all but
  // perhaps the last, which a kill in the middle of its write can cut).
  void record(const ImageRecord& record);

  // Records that ended at one moment and fail none (images found up to
  // date together): their joblog lines in one write request, so that a
  // re-run over a converted archive costs a write per block, not per image.
  void record_together(const std::vector<ImageRecord>& records);

  // The failed images left out of a failed list separated by line feeds:
  // a name holding one, or ending in a carriage return (which a list read
  // back drops), cannot be listed one a line.
  std::size_t left_out_of_failed_list() const { return left_out_; }

  // Whether path is, by identity, the joblog or the failed list: an image
  // or an output that is one of them fails, so that the log is kept.
  bool is_own_file(const std::string& path) const;
  // The same for a file already looked at.
  bool is_own_file(const FileIdentity& identity) const;

  // Closes the files; false when any write to them failed.
  bool close();

 private:
  std::mutex mutex_;
  NativeFile joblog_ = kInvalidFile;
  NativeFile failed_list_ = kInvalidFile;
  const char separator_;
  bool write_failed_ = false;
  std::size_t left_out_ = 0;
  std::vector<FileIdentity> own_files_;
};

}  // namespace idx2bmp::batch
