// The output file being written: created in place, or written under a
// temporary name beside it and renamed over it whole once complete.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "files/input_file.h"
#include "platform/native_file.h"

namespace idx2bmp {

// Whether name (a file name without its folder) has either form of the
// temporary files' names above.
bool is_temporary_name(std::string_view name);

class OutputFile {
 public:
  // Creates the file, or cuts an existing one to length 0, held without
  // sharing. Throws EFCreateError "Cannot create file <path>" when that is
  // not possible, when the file is held open elsewhere, or when it is
  // must_differ_from's own file (by identity, whatever its name); the file
  // is then left as it was. A FIFO is written to its reader.
  static OutputFile create_in_place(const std::string& path, const InputFile& must_differ_from);

  // Creates "<path>.<unique>.idx2bmp-tmp", a new file beside path, for the
  // writes (or "<unique>.idx2bmp-tmp" in path's folder, where a name that
  // long cannot be made); commit() renames it over path. An existing regular file at path
  // stays exactly as it was until then, held as create_in_place would hold
  // it; the same refusals throw EFCreateError "Cannot create file <path>",
  // as EOutputHeld where a regular file there is held open elsewhere.
  // Where the system has files without a name (Linux), the writes go to
  // one, and a process killed before the commit leaves nothing: commit()
  // names it path when nothing is there (one step for a file system where a
  // create and a rename take two), else gives it a temporary name only then,
  // for the rename. A temporary file is held from before it has a name
  // until it is renamed, so that no other run takes it for one that a
  // killed run left. Anything else at path (a FIFO, a device) is written in
  // place. With durable, commit flushes the data before the rename and the
  // directory after it.
  static OutputFile create_whole_or_nothing(const std::string& path,
                                            const InputFile& must_differ_from, bool durable);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Without a commit: closes the file, removes a temporary file (an earlier
  // output keeps its content) and releases what was held. Never throws.
  ~OutputFile();

  // Stores all count bytes after those written so far. Throws EWriteError
  // "Stream write error" when the system stores nothing more.
  void write(const void* data, std::size_t count);

  // Closes the file and, for a temporary one, puts it in the output's place.
  // Throws EWriteError when written data could not be kept (the temporary
  // file is then removed and an earlier output stays), EFCreateError "Cannot
  // create file <path>" when the rename is refused (as EOutputHeld when a
  // Windows process opened the output meanwhile and holds it). once_named,
  // when given, is called with the output at its name and still held, so
  // that what it does is done before another process waiting for the output
  // may look at it; it must not throw.
  void commit(const std::function<void()>& once_named = {});

 private:
  OutputFile() = default;
  void commit_unnamed(const std::function<void()>& once_named);
  void replace_by_temporary(const std::function<void()>& once_named);
  void let_go_named(const std::function<void()>& once_named);

  NativeFile file_ = kInvalidFile;
  NativeFile existing_ = kInvalidFile;  // the earlier output, held until replaced
  std::string path_;
  std::string temporary_path_;  // empty when written in place or unnamed
  bool unnamed_ = false;        // to be named path_ on commit
  bool durable_ = false;
  bool written_ = false;
};

}  // namespace idx2bmp
