// Scratch directories and whole files.
#include "support/files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

namespace idx2bmp::test {

namespace fs = std::filesystem;

// Gives each test a directory of its own, and reads, writes and lists whole files in it. The
// constructor settles the path once and the destructor clears that same path, ignoring errors,
// while the file helpers throw when reading or writing fails. snapshot() builds on read_file() and
// yields a sorted map, so two snapshots compare equal whatever order the system lists entries in.
ScratchDirectory::ScratchDirectory() {
#ifdef _WIN32
  // No mkdtemp here: names are tried until one is new.
  std::random_device random;
  for (;;) {
    const fs::path path = fs::temp_directory_path() / ("idx2bmp-test-" + std::to_string(random()));
    // False means that the name was already taken, so another is tried; a directory that existed
    // before is never adopted.
    if (fs::create_directory(path)) {
      path_ = path.string();
      return;
    }
  }
#else
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/idx2bmp-test-XXXXXX";
  // mkdtemp writes the final name over the six X characters, so the string must be writable and is
  // the path afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
#endif
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code error;
  // Tests take permissions away; give them back so that removal works.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
  // An entry gets its permissions back before increment() descends into it, so a directory closed
  // to its owner can still be listed.
  for (auto it = fs::recursive_directory_iterator(path_, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  fs::remove_all(path_, error);
}

void write_file(const std::string& path, const Bytes& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // A failed open also shows here, since the stream then stays in its failed state.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

std::map<std::string, Bytes> snapshot(const std::string& root) {
  std::map<std::string, Bytes> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    // This test follows symbolic links but the iterator does not: a link to a directory is marked
    // as one and not entered.
    if (entry.is_directory()) {
      entries[relative] = kDirectoryMark;
    } else if (entry.is_regular_file()) {
      entries[relative] = read_file(entry.path().string());
    } else {
      entries[relative] = kSpecialMark;  // never opened: a FIFO could block
    }
  }
  return entries;
}

}  // namespace idx2bmp::test
