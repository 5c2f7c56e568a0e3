// The record of the palettes that made the outputs.
#include "batch/palette_record.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string_view>

#include "batch/record_compaction.h"
#include "batch/record_line.h"
#include "batch/run_log.h"
#include "paths/path_rules.h"
#include "platform/file_system.h"
#include "platform/record_file.h"

namespace idx2bmp::batch {
namespace {

// The folder of a folder's record.
constexpr std::string_view kRecordFolder = ".idx2bmp-palettes";
constexpr char kSeparator = kNativePathRules == PathRules::windows ? '\\' : '/';

// Records kept open: a list in folder order meets each folder once; one in
// another order costs more opens, never more memory.
constexpr std::size_t kRecordsOpen = 2;
// Entries kept of the folders before the one just read: 16 MiB.
constexpr std::size_t kEntriesKept = std::size_t{1} << 20;

// Where the output's name starts, after its folder.
std::size_t name_start(const std::string& path) { return name_start(path, kNativePathRules); }

// The folder of a folder's record, with its separator.
std::string record_folder(std::string_view folder) {
  return std::string(folder) + std::string(kRecordFolder) + kSeparator;
}

// The output's name as a line holds it (escaped as in the joblog).
std::string recorded_name(const std::string& path) {
  return escaped_field(std::string_view(path).substr(name_start(path)));
}

// FNV-1a of the bytes.
void add_to_hash(std::uint64_t& hash, std::string_view bytes) {
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
}

// The fingerprint of a name as a line holds it.
std::uint64_t name_hash(std::string_view recorded) {
  std::uint64_t hash = 0xcbf29ce484222325;
  add_to_hash(hash, recorded);
  return hash;
}

// The same for an output's name in its folder, escaped on the way: a
// look-up allocates nothing.
std::uint64_t output_name_hash(std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325;
  write_escaped_field(name, [&](std::string_view piece) { add_to_hash(hash, piece); });
  return hash;
}

// The fingerprint of an output's status and the palette that made it, a
// number at a time (every look-up makes one): each mixed through all 64
// bits, so that statuses a byte apart differ all over.
std::uint64_t status_hash(const FileStatus& status, std::uint64_t palette) {
  const auto mix = [](std::uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9;
    x = (x ^ (x >> 27)) * 0x94d049bb133111eb;
    return x ^ (x >> 31);
  };
  std::uint64_t hash = 0;
  for (const std::uint64_t number :
       {status.identity.volume, status.identity.index, status.size,
        static_cast<std::uint64_t>(status.modified.seconds),
        static_cast<std::uint64_t>(status.modified.nanoseconds), palette}) {
    hash = mix((hash + 0x9e3779b97f4a7c15) ^ number);
  }
  return hash;
}

// Each whole line of a record file into the entries; a line cut short by a
// crash, or not an entry, is passed over. Read in blocks, not by bytes: a
// re-run reads the record of every folder.
template <class Take>
void read_record(const std::string& path, Take take) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return;
  std::string text;
  char block[64 * 1024];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) {
    text.append(block, got);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string_view line = std::string_view(text).substr(start, end - start);
      if (const std::optional<RecordEntry> entry = parse_record_line(line))
        take(name_hash(entry->name), entry->status, entry->palette);
    }
    text.erase(0, start);
  }
  std::fclose(file);
}

}  // namespace

PaletteRecord::PaletteRecord(std::uint64_t palette, bool durable)
    : palette_(palette), durable_(durable), file_name_(fresh_record_name()) {}

PaletteRecord::~PaletteRecord() {
  for (const OpenRecord& record : open_) let_go(record);
}

// Done with the folder, for now at least: its record merged when this run
// wrote most of it anew.
void PaletteRecord::let_go(const OpenRecord& record) const noexcept {
  native_close(record.file);
  try {
    compact_after_writing(record_folder(record.folder), file_name_, durable_);
  } catch (const std::bad_alloc&) {
    // Left for a later run.
  }
}

void PaletteRecord::note(const std::string& output_path) noexcept {
  const std::optional<FileStatus> status = file_status(output_path);
  std::lock_guard lock(write_mutex_);
  try {
    const NativeFile file = status ? record_in(std::string(folder_of(output_path))) : kInvalidFile;
    if (file == kInvalidFile || !write_entry(file, output_path, *status)) ++unrecorded_;
  } catch (const std::bad_alloc&) {
    ++unrecorded_;
  }
}

bool PaletteRecord::write_entry(NativeFile file, const std::string& output_path,
                                const FileStatus& status) const {
  // Written at once, in one write: a run killed after keeps the entries of
  // its outputs, and no line is split.
  return append_to_record_file(file, record_line(recorded_name(output_path), status, palette_));
}

NativeFile PaletteRecord::record_in(const std::string& folder) {
  const auto open = std::find_if(open_.begin(), open_.end(),
                                 [&](const OpenRecord& record) { return record.folder == folder; });
  if (open != open_.end()) return open->file;
  const std::string records = record_folder(folder);
  const bool had_folder = is_directory(records);
  if (!had_folder) make_directory(records);
  const NativeFile file = open_record_file(records + file_name_);
  if (file == kInvalidFile) return kInvalidFile;
  // The others' files merged when there are many; on the record's move into
  // its folder, 1.2.0's files beside the outputs with them.
  compact_record(records, file_name_,
                 had_folder ? std::nullopt : std::optional<std::string>(folder), durable_);
  if (open_.size() == kRecordsOpen) {
    let_go(open_.front());
    open_.erase(open_.begin());
  }
  open_.push_back({folder, file});
  return file;
}

std::string_view PaletteRecord::folder_of(const std::string& output_path) {
  return std::string_view(output_path).substr(0, name_start(output_path));
}

void PaletteRecord::read_ahead(std::string_view folder) const noexcept {
  try {
    {
      std::shared_lock shared(folders_mutex_);
      if (kept_folder(folder)) return;
    }
    // Read without the lock, beside the reads of other folders.
    std::unique_ptr<Folder> entries = read_folder(folder);
    std::unique_lock alone(folders_mutex_);
    if (!kept_folder(folder)) keep(std::move(entries));
  } catch (const std::bad_alloc&) {
    // Left to the look-ups, which count its outputs unknown.
  }
}

PaletteRecord::FolderHold PaletteRecord::hold_folder(std::string_view folder) const noexcept {
  // The look-ups of a folder already read share the lock; only reading one
  // takes it alone, so that no two threads read the same folder.
  std::shared_lock shared(folders_mutex_);
  try {
    if (!kept_folder(folder)) {
      shared.unlock();
      std::unique_lock alone(folders_mutex_);
      if (!kept_folder(folder)) keep(read_folder(folder));
      alone.unlock();
      shared.lock();
    }
    // Null when already let go for other folders.
    return FolderHold(std::move(shared), kept_folder(folder), palette_);
  } catch (const std::bad_alloc&) {
    // Unknown, for want of memory: converted again rather than trusted.
    return FolderHold({}, nullptr, palette_);
  }
}

bool PaletteRecord::FolderHold::made_with_todays_palette(const std::string& output_path,
                                                         const FileStatus& status) const noexcept {
  if (!folder_) return false;
  // Held for the output's folder: its name follows.
  const std::uint64_t name =
      output_name_hash(std::string_view(output_path).substr(folder_->path.size()));
  const std::uint64_t made = status_hash(status, palette_);
  const auto first = std::partition_point(folder_->entries.begin(), folder_->entries.end(),
                                          [&](const Entry& entry) { return entry.name < name; });
  for (auto entry = first; entry != folder_->entries.end() && entry->name == name; ++entry) {
    if (entry->status == made) return true;
  }
  return false;
}

void PaletteRecord::forget_folder(std::string_view folder) const noexcept {
  std::unique_lock alone(folders_mutex_);
  std::erase_if(folders_, [&](const auto& entries) { return entries->path == folder; });
}

const PaletteRecord::Folder* PaletteRecord::kept_folder(std::string_view folder) const {
  const auto kept = std::find_if(folders_.begin(), folders_.end(),
                                 [&](const auto& entries) { return entries->path == folder; });
  return kept == folders_.end() ? nullptr : kept->get();
}

std::unique_ptr<PaletteRecord::Folder> PaletteRecord::read_folder(std::string_view folder) const {
  auto entries = std::make_unique<Folder>();
  entries->path = folder;
  const auto read_file = [&](const std::string& path) {
    read_record(path, [&](std::uint64_t name, const FileStatus& status, std::uint64_t palette) {
      if (palette == palette_)
        entries->entries.push_back(Entry{name, status_hash(status, palette)});
    });
  };
  const std::string records = record_folder(folder);
  const bool listed = list_directory(records, [&](std::string_view name) {
    if (is_record_name(name)) read_file(records + std::string(name));
    return true;
  });
  if (!listed) {
    const std::string beside(folder.empty() ? std::string_view(".") : folder);
    list_directory(beside, [&](std::string_view name) {
      if (name.starts_with(kOldLayoutPrefix)) read_file(std::string(folder) + std::string(name));
      return true;
    });
  }
  std::sort(entries->entries.begin(), entries->entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

// With the lock held alone: the folder joins those kept, and the oldest go
// while too many are, or too many entries, beside it.
void PaletteRecord::keep(std::unique_ptr<Folder> folder) const {
  folders_.push_back(std::move(folder));
  const auto entries_before_newest = [&] {
    std::size_t count = 0;
    for (std::size_t i = 0; i + 1 < folders_.size(); ++i) count += folders_[i]->entries.size();
    return count;
  };
  while (folders_.size() > kFoldersKept ||
         (folders_.size() > 1 && entries_before_newest() > kEntriesKept)) {
    folders_.erase(folders_.begin());
  }
}

std::size_t PaletteRecord::unrecorded() const {
  std::lock_guard lock(write_mutex_);
  return unrecorded_;
}

}  // namespace idx2bmp::batch
