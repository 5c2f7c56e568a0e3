// Temporary directories and whole files for the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "files/output_file.h"
#include "support/reference_model.h"

namespace idx2bmp::test {

using Bytes = reference::Bytes;

// A fresh directory of its own under the system's temporary directory,
// removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of the named entry inside the directory.
  std::string file(std::string_view name) const;

 private:
  std::string path_;
};

// Replaces the file's whole content; fails the test when it cannot.
void write_file(const std::string& path, const Bytes& bytes);
// The file's whole content, empty when it cannot be read.
Bytes read_file(const std::string& path);
bool file_exists(const std::string& path);

// OutputFile::create_in_place, checked against an input of the directory's
// own that is no output.
OutputFile create_in_place(const TempDir& dir, const std::string& path);

// "<class name>: <message>" of the failure that the call raises, or
// "no failure" when it returns.
std::string failure_of(const std::function<void()>& call);

}  // namespace idx2bmp::test
