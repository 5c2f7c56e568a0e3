// The record of which palette made each output, so that -u converts again
// an output made with other colour tables than today's, whatever the
// tables' dates. Each run writes files of its own, one in each folder it
// puts outputs in, inside the folder's ".idx2bmp-palettes" and named by 16
// hex digits: no two writers ever share one, on one machine or many. An
// entry is a line: the output's name in its folder, its file identity,
// length and modification time, and the palette's fingerprint; it is
// written only once the output has its final name. An entry whose output
// no longer has that identity, length and time counts for nothing. A
// folder with no ".idx2bmp-palettes" is read as 1.2.0 kept it: files
// ".idx2bmp-palettes.<hex>" beside the outputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_identity.h"
#include "platform/native_file.h"

namespace idx2bmp::batch {

class PaletteRecord {
 public:
  // Folders whose records are kept at once, so the most read ahead.
  static constexpr std::size_t kFoldersKept = 16;

  // palette: the fingerprint of today's palette.
  // durable: a merge of record files puts the merged file on the disk
  // before it removes the others, as --fsync does for the outputs.
  explicit PaletteRecord(std::uint64_t palette, bool durable = false);
  PaletteRecord(const PaletteRecord&) = delete;
  PaletteRecord& operator=(const PaletteRecord&) = delete;
  ~PaletteRecord();

  // Enters the output, as it is now, as made with today's palette. A
  // folder whose record cannot be written, or memory running out, is
  // counted, not a failure.
  void note(const std::string& output_path) noexcept;

  // The folder of the output at path, as the record keeps it (with its
  // separator; "" for the working directory).
  static std::string_view folder_of(const std::string& output_path);

  // Reads the record of the folder, unless it is kept already: for the
  // look-ups that follow, so that several folders are read at once, each on
  // a thread of its own, beside the look-ups of files' dates.
  void read_ahead(std::string_view folder) const noexcept;

  struct Folder;

  // A folder's entries, held for the look-ups of its outputs: it is not
  // let go meanwhile. A thread holds one at a time.
  class FolderHold {
   public:
    // Whether an entry says that the output, as status finds it, was made
    // with today's palette.
    bool made_with_todays_palette(const std::string& output_path,
                                  const FileStatus& status) const noexcept;

   private:
    friend class PaletteRecord;
    FolderHold(std::shared_lock<std::shared_mutex> lock, const Folder* folder,
               std::uint64_t palette)
        : lock_(std::move(lock)), folder_(folder), palette_(palette) {}

    std::shared_lock<std::shared_mutex> lock_;
    const Folder* folder_;  // null when memory ran out for it: nothing is vouched for
    std::uint64_t palette_;
  };

  // The entries of the folder, read the first time it is asked for; the
  // records of a few folders are kept.
  FolderHold hold_folder(std::string_view folder) const noexcept;

  // Lets go of the folder's entries, to be read again at the next look-up:
  // after a wait for another run, which may have entered outputs since.
  void forget_folder(std::string_view folder) const noexcept;

  // The same for the one output.
  bool made_with_todays_palette(const std::string& output_path,
                                const FileStatus& status) const noexcept {
    return hold_folder(folder_of(output_path)).made_with_todays_palette(output_path, status);
  }

  // The outputs that could not be entered.
  std::size_t unrecorded() const;

 private:
  struct OpenRecord {
    std::string folder;
    NativeFile file;
  };

  // An entry of today's palette, as two fingerprints: of the output's name
  // and of the status it had with that palette (entries of other palettes
  // are never kept).
  struct Entry {
    std::uint64_t name;
    std::uint64_t status;
  };

  const Folder* kept_folder(std::string_view folder) const;
  std::unique_ptr<Folder> read_folder(std::string_view folder) const;
  void keep(std::unique_ptr<Folder> folder) const;
  NativeFile record_in(const std::string& folder);
  void let_go(const OpenRecord& record) const noexcept;
  bool write_entry(NativeFile file, const std::string& output_path, const FileStatus& status) const;

  const std::uint64_t palette_;
  const bool durable_;
  const std::string file_name_;  // this run's, in every folder

  mutable std::shared_mutex folders_mutex_;
  mutable std::vector<std::unique_ptr<Folder>> folders_;  // newest last

  mutable std::mutex write_mutex_;
  std::vector<OpenRecord> open_;  // newest last
  std::size_t unrecorded_ = 0;
};

// A folder's entries, in the order of their names' fingerprints.
struct PaletteRecord::Folder {
  std::string path;
  std::vector<Entry> entries;
};

}  // namespace idx2bmp::batch
