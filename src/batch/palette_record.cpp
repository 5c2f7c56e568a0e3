// The record of the palettes that made the outputs.
#include "batch/palette_record.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <new>
#include <random>
#include <string_view>

#include "batch/run_log.h"
#include "paths/path_rules.h"
#include "platform/record_file.h"

namespace idx2bmp::batch {
namespace {

constexpr std::string_view kRecordPrefix = ".idx2bmp-palettes.";

// Folders whose entries are kept at once, and records kept open: a list in
// folder order meets each folder once; one in another order costs more
// reads, never more memory.
constexpr std::size_t kFoldersKept = 4;
constexpr std::size_t kRecordsOpen = 2;

// Where the output's name starts, after its folder.
std::size_t name_start(const std::string& path) { return name_start(path, kNativePathRules); }

// The folder, with its separator ("" for the working directory).
std::string_view folder_of(const std::string& path) {
  return std::string_view(path).substr(0, name_start(path));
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

// The same for the name of the output at path, escaped on the way: a
// look-up allocates nothing.
std::uint64_t output_name_hash(const std::string& path) {
  std::uint64_t hash = 0xcbf29ce484222325;
  write_escaped_field(std::string_view(path).substr(name_start(path)),
                      [&](std::string_view piece) { add_to_hash(hash, piece); });
  return hash;
}

std::string unique_file_name() {
  std::random_device source;
  const std::uint64_t unique = std::uint64_t{source()} << 32 ^ source();
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(unique));
  return std::string(kRecordPrefix) + hex;
}

// Reads the numbers of a line after its name; false when it is not one.
bool parse_numbers(std::string_view text, std::uint64_t (&numbers)[6]) {
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t tab = text.find('\t');
    const std::string_view field = text.substr(0, tab);
    const int base = i == 5 ? 16 : 10;
    const auto [end, error] =
        std::from_chars(field.data(), field.data() + field.size(), numbers[i], base);
    if (error != std::errc() || end != field.data() + field.size()) return false;
    if ((i == 5) != (tab == std::string_view::npos)) return false;
    if (tab != std::string_view::npos) text.remove_prefix(tab + 1);
  }
  return true;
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
      const std::size_t tab = line.find('\t');
      std::uint64_t numbers[6];
      if (tab != std::string_view::npos && parse_numbers(line.substr(tab + 1), numbers))
        take(name_hash(line.substr(0, tab)), numbers);
    }
    text.erase(0, start);
  }
  std::fclose(file);
}

}  // namespace

PaletteRecord::PaletteRecord(std::uint64_t palette)
    : palette_(palette), file_name_(unique_file_name()) {}

PaletteRecord::~PaletteRecord() {
  for (const OpenRecord& record : open_) native_close(record.file);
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
  char numbers[128];
  std::snprintf(numbers, sizeof numbers, "\t%llu\t%llu\t%llu\t%lld\t%lld\t%016llx\n",
                static_cast<unsigned long long>(status.identity.volume),
                static_cast<unsigned long long>(status.identity.index),
                static_cast<unsigned long long>(status.size),
                static_cast<long long>(status.modified.seconds),
                static_cast<long long>(status.modified.nanoseconds),
                static_cast<unsigned long long>(palette_));
  // Written at once, in one write: a run killed after keeps the entries of
  // its outputs, and no line is split.
  return append_to_record_file(file, recorded_name(output_path) + numbers);
}

NativeFile PaletteRecord::record_in(const std::string& folder) {
  const auto open = std::find_if(open_.begin(), open_.end(),
                                 [&](const OpenRecord& record) { return record.folder == folder; });
  if (open != open_.end()) return open->file;
  const NativeFile file = open_record_file(folder + file_name_);
  if (file == kInvalidFile) return kInvalidFile;
  if (open_.size() == kRecordsOpen) {
    native_close(open_.front().file);
    open_.erase(open_.begin());
  }
  open_.push_back({folder, file});
  return file;
}

bool PaletteRecord::made_with_todays_palette(const std::string& output_path,
                                             const FileStatus& status) const noexcept {
  try {
    const std::string_view folder = folder_of(output_path);
    // The look-ups of a folder already read share the lock; only reading
    // one takes it alone.
    std::shared_lock shared(folders_mutex_);
    const Folder* entries = kept_folder(folder);
    if (!entries) {
      shared.unlock();
      std::unique_lock alone(folders_mutex_);
      if (!kept_folder(folder)) read_folder(std::string(folder));
      alone.unlock();
      shared.lock();
      entries = kept_folder(folder);
      if (!entries) return false;  // already let go for other folders
    }
    const std::uint64_t name = output_name_hash(output_path);
    const auto first = std::partition_point(entries->entries.begin(), entries->entries.end(),
                                            [&](const Entry& entry) { return entry.name < name; });
    for (auto entry = first; entry != entries->entries.end() && entry->name == name; ++entry) {
      if (entry->status == status && entry->palette == palette_) return true;
    }
    return false;
  } catch (const std::bad_alloc&) {
    // Unknown, for want of memory: converted again rather than trusted.
    return false;
  }
}

const PaletteRecord::Folder* PaletteRecord::kept_folder(std::string_view folder) const {
  const auto kept = std::find_if(folders_.begin(), folders_.end(),
                                 [&](const auto& entries) { return entries->path == folder; });
  return kept == folders_.end() ? nullptr : kept->get();
}

void PaletteRecord::read_folder(const std::string& folder) const {
  auto entries = std::make_unique<Folder>();
  entries->path = folder;
  list_directory(folder.empty() ? "." : folder, [&](std::string_view name) {
    if (!name.starts_with(kRecordPrefix)) return true;
    read_record(folder + std::string(name), [&](std::uint64_t name_key,
                                                const std::uint64_t(&n)[6]) {
      const FileStatus recorded{
          {n[0], n[1]}, n[2], {static_cast<std::int64_t>(n[3]), static_cast<std::int64_t>(n[4])}};
      entries->entries.push_back(Entry{name_key, recorded, n[5]});
    });
    return true;
  });
  std::sort(entries->entries.begin(), entries->entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  if (folders_.size() == kFoldersKept) folders_.erase(folders_.begin());
  folders_.push_back(std::move(entries));
}

std::size_t PaletteRecord::unrecorded() const {
  std::lock_guard lock(write_mutex_);
  return unrecorded_;
}

}  // namespace idx2bmp::batch
