// Scratch directories and whole files, for every test program.
#pragma once

#include <map>
#include <string>

#include "support/reference_model.h"

namespace idx2bmp::test {

using reference::Bytes;

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds,
// whatever the modes, when the object goes.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory();

  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Replaces the file's whole content. Both throw std::runtime_error when they
// cannot, which fails the test.
void write_file(const std::string& path, const Bytes& content);
Bytes read_file(const std::string& path);
bool file_exists(const std::string& path);

// Every file and directory below root by its relative path: a file maps to
// its content, a directory to kDirectoryMark, anything else to kSpecialMark.
inline const Bytes kDirectoryMark = "<directory>";
inline const Bytes kSpecialMark = "<special>";
std::map<std::string, Bytes> snapshot(const std::string& root);

}  // namespace idx2bmp::test
