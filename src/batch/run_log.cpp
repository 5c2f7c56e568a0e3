// The joblog and the failed list.
#include "batch/run_log.h"

#include <algorithm>

#include "batch/batch_error.h"
#include "platform/error_reason.h"
#include "platform/log_file.h"

namespace idx2bmp::batch {
namespace {

NativeFile create(const std::optional<std::string>& path, const char* role) {
  if (!path) return kInvalidFile;
  // Bytes as they are: the lines end in LF on every system, as the list
  // reader expects.
  const NativeFile file = create_log_file(*path);
  if (file == kInvalidFile) {
    const char* reason = last_error_reason();
    throw BatchError(std::string("cannot create ") + role + " '" + *path + "': " + reason);
  }
  return file;
}

// The fields of each line. Those after seconds came later: a script that
// reads fields by number keeps reading the same ones.
constexpr const char* kJoblogHeader =
    "image\toutput\toutcome\tclass\tmessage\tseconds\treason\tlacked_bytes\n";

// Whether the path reads back as itself from a list of lines.
bool line_listable(std::string_view path) {
  return path.find('\n') == std::string_view::npos && !path.ends_with('\r');
}

// Whether a run from the failed list should take the image again.
bool to_list_as_failed(Outcome outcome) {
  return outcome == Outcome::failed || outcome == Outcome::missing || outcome == Outcome::different;
}

// The line in one write request, so that it is never split between writes
// however long it is; only a system that stores part of it (a full disk)
// gets the rest in further requests.
bool write_line(NativeFile file, std::string_view line) {
  while (!line.empty()) {
    const std::size_t stored = native_write(file, line.data(), line.size());
    if (stored == 0) return false;
    line.remove_prefix(stored);
  }
  return true;
}

}  // namespace

const char* outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::converted: return "converted";
    case Outcome::skipped: return "skipped";
    case Outcome::failed: return "failed";
    case Outcome::right: return "right";
    case Outcome::missing: return "missing";
    case Outcome::different: return "different";
    case Outcome::not_started: break;
  }
  return "not-started";
}

namespace {

// What stands for the byte in a field, or nothing when it stands for itself.
const char* escape_of(char c) {
  switch (c) {
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\\': return "\\\\";
    default: return nullptr;
  }
}

}  // namespace

// Since backslashes are escaped too, a real tab and a backslash followed by "t" stay distinct, and
// the field can be turned back exactly.
std::string escaped_field(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    if (const char* escape = escape_of(c)) {
      escaped += escape;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

void write_escaped_field(std::string_view text,
                         const std::function<void(std::string_view)>& write) {
  // Start of the text not yet written. "a", tab, "b" gives three calls: "a", the escape, "b"; a
  // leading tab makes the first piece empty.
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (const char* escape = escape_of(text[i])) {
      write(text.substr(from, i - from));
      write(escape);
      from = i + 1;
    }
  }
  write(text.substr(from));
}

RunLog::RunLog(const std::optional<std::string>& joblog_path,
               const std::optional<std::string>& failed_list_path, char list_separator)
    : separator_(list_separator) {
  joblog_ = create(joblog_path, "joblog");
  try {
    failed_list_ = create(failed_list_path, "failed list");
  } catch (...) {
    if (joblog_ != kInvalidFile) native_close(joblog_);
    throw;
  }
  if (joblog_ != kInvalidFile && !write_line(joblog_, kJoblogHeader)) write_failed_ = true;
  for (const auto* path : {&joblog_path, &failed_list_path}) {
    if (!*path) continue;
    if (const auto identity = file_identity(**path)) own_files_.push_back(*identity);
  }
}

bool RunLog::is_own_file(const std::string& path) const {
  if (own_files_.empty()) return false;
  const auto identity = file_identity(path);
  return identity && is_own_file(*identity);
}

bool RunLog::is_own_file(const FileIdentity& identity) const {
  return std::find(own_files_.begin(), own_files_.end(), identity) != own_files_.end();
}

RunLog::~RunLog() { close(); }

namespace {

// The record's joblog line, appended to lines.
void append_joblog_line(const ImageRecord& record, std::string& lines) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", record.seconds);
  lines += escaped_field(record.image) + '\t' + escaped_field(record.output) + '\t' +
           outcome_name(record.outcome) + '\t' + escaped_field(record.class_name) + '\t' +
           escaped_field(record.message) + '\t' + seconds + '\t' + escaped_field(record.reason) +
           '\t' + (record.lacked_bytes ? std::to_string(*record.lacked_bytes) : "") + '\n';
}

}  // namespace

void RunLog::record_together(const std::vector<ImageRecord>& records) {
  if (joblog_ == kInvalidFile || records.empty()) return;
  std::string lines;
  for (const ImageRecord& record : records) append_joblog_line(record, lines);
  std::lock_guard lock(mutex_);
  if (!write_line(joblog_, lines)) write_failed_ = true;
}

void RunLog::record(const ImageRecord& record) {
  const bool listed_failure = failed_list_ != kInvalidFile && to_list_as_failed(record.outcome);
  if (joblog_ == kInvalidFile && !listed_failure) return;
  std::string line;
  if (joblog_ != kInvalidFile) append_joblog_line(record, line);
  const bool listable = listed_failure && (separator_ != '\n' || line_listable(record.image));
  std::string failed;
  if (listable) failed = std::string(record.image) + separator_;
  std::lock_guard lock(mutex_);
  if (joblog_ != kInvalidFile && !write_line(joblog_, line)) write_failed_ = true;
  if (listed_failure && !listable) ++left_out_;
  if (!failed.empty() && !write_line(failed_list_, failed)) write_failed_ = true;
}

bool RunLog::close() {
  std::lock_guard lock(mutex_);
  for (NativeFile* file : {&joblog_, &failed_list_}) {
    if (*file != kInvalidFile && !native_close(*file)) write_failed_ = true;
    *file = kInvalidFile;
  }
  return !write_failed_;
}

}  // namespace idx2bmp::batch
