// Scratch directories, whole files, and the reference model over strings.
#include "fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace idx2bmp::e2e {

namespace fs = std::filesystem;

// mkdtemp fills in the six X characters in place, so the pattern must be a writable string, and
// path_ is taken from it only afterwards. When it throws, no directory was made and the destructor
// does not run.
ScratchDirectory::ScratchDirectory() {
  const char* base = std::getenv("TMPDIR");
  // An unset TMPDIR and an empty one both fall back to /tmp.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/idx2bmp-e2e-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  // Passing an error code keeps the filesystem calls from throwing on failure, which in a
  // destructor would end the test program.
  std::error_code error;
  // Tests take permissions away; give them back so that removal works.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
  for (auto it = fs::recursive_directory_iterator(path_, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    // This must come before the increment, which opens the directory just visited in order to
    // descend into it.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  fs::remove_all(path_, error);
}

void write_file(const std::string& path, const Bytes& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Flushing brings a failed write to light here instead of losing it in the stream's destructor.
  // A failed open ends here too, since the stream is then already in a failed state.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // Stream buffer iterators take every byte as it is, whitespace and zeros included; an empty file
  // gives an empty string.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, Bytes> snapshot(const std::string& root) {
  std::map<std::string, Bytes> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Keys leave out the root, so /tmp/a/sub/x below /tmp/a becomes sub/x, and snapshots can be
    // compared with names written in a test.
    const std::string relative = fs::relative(entry.path(), root).string();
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

namespace {

// The pointer passed on is to the string's own storage, so the string has to live through the
// model call that uses it.
reference::ByteView view(const Bytes& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

Bytes string_of(const reference::Bytes& bytes) { return Bytes(bytes.begin(), bytes.end()); }

}  // namespace

Bytes image_file(std::uint16_t width, std::uint16_t height, const Bytes& pixels) {
  return string_of(reference::image_file(width, height, view(pixels)));
}

Bytes colour_table(const reference::Colours& colours) {
  return string_of(reference::colour_table(colours));
}

reference::Colours reference_palette(const Bytes& low_table, const Bytes& high_table) {
  return reference::palette_of(view(low_table), view(high_table));
}

Bytes reference_bitmap(const Bytes& image, const reference::Colours& palette) {
  return string_of(reference::bitmap_of(view(image), palette));
}

Bytes encode_bitmap(std::uint32_t width, std::uint32_t height, const std::vector<Colour>& pixels) {
  return string_of(reference::encode_bitmap(width, height, pixels));
}

Bytes bitmap_headers(std::uint32_t width, std::uint32_t height) {
  return string_of(reference::bitmap_headers(width, height));
}

}  // namespace idx2bmp::e2e
