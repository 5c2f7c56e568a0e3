// Temporary directories and whole files for the unit tests.
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "failures/failure.h"

namespace idx2bmp::test {

// Gives unit tests a scratch directory, whole-file reads and writes, and a failure put as text.
// Trouble while making the directory or writing a file is recorded with ADD_FAILURE(), which does
// not stop the test, so later steps still run. mkdtemp fills in the X's of the pattern in place,
// and the result becomes the path.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "idx2bmp-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make " << pattern;
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

OutputFile create_in_place(const TempDir& dir, const std::string& path) {
  const std::string unrelated = dir.file(".unrelated-input");
  // Made once per directory and left there, so a listing of the directory shows it from then on.
  if (!file_exists(unrelated)) write_file(unrelated, {});
  return OutputFile::create_in_place(path,
                                     InputFile::open_for_reading(unrelated, Hold::shared_read));
}

std::string failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const Exception& failure) {
    // Only Exception and types derived from it become text; anything else the call throws passes
    // on to the caller.
    return std::string(failure.class_name()) + ": " + failure.message();
  }
  return "no failure";
}

}  // namespace idx2bmp::test
