// The record of which palette made each output, so that -u converts again
// an output made with other colour tables than today's, whatever the
// tables' dates. Each run writes files of its own, one in each folder it
// puts outputs in, named ".idx2bmp-palettes.<16 hex digits>": no two
// writers ever share one, on one machine or many. An entry is a line: the
// output's name in its folder, its file identity, length and modification
// time, and the palette's fingerprint; it is written only once the output
// has its final name. An entry whose output no longer has that identity,
// length and time counts for nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.h"
#include "platform/native_file.h"

namespace idx2bmp::batch {

class PaletteRecord {
 public:
  // palette: the fingerprint of today's palette.
  explicit PaletteRecord(std::uint64_t palette);
  PaletteRecord(const PaletteRecord&) = delete;
  PaletteRecord& operator=(const PaletteRecord&) = delete;
  ~PaletteRecord();

  // Enters the output, as it is now, as made with today's palette. A
  // folder whose record cannot be written, or memory running out, is
  // counted, not a failure.
  void note(const std::string& output_path) noexcept;

  // Whether an entry says that the output, as status finds it, was made
  // with today's palette. Reads the records of the output's folder the
  // first time it is asked about it, and keeps those of a few folders.
  // False when memory runs out for that.
  bool made_with_todays_palette(const std::string& output_path,
                                const FileStatus& status) const noexcept;

  // The outputs that could not be entered.
  std::size_t unrecorded() const;

 private:
  struct Entry {
    std::uint64_t name;  // the fingerprint of the output's name
    FileStatus status;
    std::uint64_t palette;
  };
  // A folder's entries, in the order of their names' fingerprints.
  struct Folder {
    std::string path;
    std::vector<Entry> entries;
  };
  struct OpenRecord {
    std::string folder;
    NativeFile file;
  };

  const Folder* kept_folder(std::string_view folder) const;
  void read_folder(const std::string& folder) const;
  NativeFile record_in(const std::string& folder);
  bool write_entry(NativeFile file, const std::string& output_path, const FileStatus& status) const;

  const std::uint64_t palette_;
  const std::string file_name_;  // this run's, in every folder

  mutable std::shared_mutex folders_mutex_;
  mutable std::vector<std::unique_ptr<Folder>> folders_;  // newest last

  mutable std::mutex write_mutex_;
  std::vector<OpenRecord> open_;  // newest last
  std::size_t unrecorded_ = 0;
};

}  // namespace idx2bmp::batch
