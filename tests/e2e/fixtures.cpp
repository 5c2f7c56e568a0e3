// Fixture files and the reference decoding and encoding of the test inputs.
#include "fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace idx2bmp::e2e {

namespace fs = std::filesystem;

ScratchDirectory::ScratchDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/idx2bmp-e2e-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code error;
  // Tests take permissions away; give them back so that removal works.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
  for (auto it = fs::recursive_directory_iterator(path_, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  fs::remove_all(path_, error);
}

void write_file(const std::string& path, const Bytes& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, Bytes> snapshot(const std::string& root) {
  std::map<std::string, Bytes> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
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

Bytes image_file(std::uint16_t width, std::uint16_t height, const Bytes& pixels) {
  Bytes file;
  file += static_cast<char>(width >> 8);
  file += static_cast<char>(width & 0xFF);
  file += static_cast<char>(height >> 8);
  file += static_cast<char>(height & 0xFF);
  return file + pixels;
}

Bytes colour_table(const std::array<Colour, 256>& colours) {
  Bytes table(8 + 8 * 256, '\0');
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = static_cast<char>(0xA5 ^ (i * 37));  // noise wherever no kept byte goes
  }
  for (std::size_t k = 0; k < 256; ++k) {
    const std::size_t entry = 8 + 8 * k;
    table[entry + 3] = static_cast<char>(colours[k] & 0xFF);          // red
    table[entry + 5] = static_cast<char>((colours[k] >> 8) & 0xFF);   // green
    table[entry + 7] = static_cast<char>((colours[k] >> 16) & 0xFF);  // blue
  }
  return table;
}

std::array<Colour, 256> sample_colours(unsigned seed) {
  std::array<Colour, 256> colours{};
  std::uint32_t state = 0x9E3779B9u * (seed + 1);
  for (auto& colour : colours) {
    state = state * 1664525u + 1013904223u;
    colour = state >> 8;  // top byte 0
  }
  return colours;
}

namespace {

// The byte at offset, or the holder's old value beyond the end of the file.
void read_byte(const Bytes& file, std::size_t offset, std::uint8_t& holder) {
  if (offset < file.size()) holder = static_cast<std::uint8_t>(file[offset]);
}

}  // namespace

std::array<Colour, 256> reference_palette(const Bytes& low_table, const Bytes& high_table) {
  std::array<Colour, 256> palette{};
  std::uint8_t red = 0, green = 0, blue = 0;
  for (std::size_t k = 0; k < 256; ++k) {
    const Bytes& file = k < 128 ? low_table : high_table;
    const std::size_t at = 10 + 8 * k;
    read_byte(file, at, red);
    read_byte(file, at + 1, red);
    read_byte(file, at + 2, green);
    read_byte(file, at + 3, green);
    read_byte(file, at + 4, blue);
    read_byte(file, at + 5, blue);
    palette[k] = Colour{red} | Colour{green} << 8 | Colour{blue} << 16;
  }
  return palette;
}

std::uint64_t row_size(std::uint64_t width) { return (width * 24 + 31) / 32 * 4; }

namespace {

void put_u16(Bytes& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

void put_u32(Bytes& out, std::uint32_t value) {
  put_u16(out, value & 0xFFFF);
  put_u16(out, value >> 16);
}

}  // namespace

Bytes encode_bitmap(std::uint32_t width, std::uint32_t height, const std::vector<Colour>& pixels) {
  if (width == 0 || height == 0) return {};
  const auto row = static_cast<std::uint32_t>(row_size(width));
  Bytes out = bitmap_headers(width, height);
  for (std::uint32_t y = height; y-- > 0;) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Colour colour = pixels[std::size_t{y} * width + x];
      out += static_cast<char>((colour >> 16) & 0xFF);  // blue
      out += static_cast<char>((colour >> 8) & 0xFF);   // green
      out += static_cast<char>(colour & 0xFF);          // red
    }
    out.append(row - 3 * width, '\0');
  }
  return out;
}

Bytes bitmap_headers(std::uint32_t width, std::uint32_t height) {
  const auto row = static_cast<std::uint32_t>(row_size(width));
  Bytes out = "BM";
  put_u32(out, 54 + row * height);  // bfSize
  put_u32(out, 0);                  // bfReserved1, bfReserved2
  put_u32(out, 54);                 // bfOffBits
  put_u32(out, 40);                 // biSize
  put_u32(out, width);              // biWidth
  put_u32(out, height);             // biHeight
  put_u16(out, 1);                  // biPlanes
  put_u16(out, 24);                 // biBitCount
  put_u32(out, 0);                  // biCompression
  put_u32(out, row * height);       // biSizeImage
  put_u32(out, 0);                  // biXPelsPerMeter
  put_u32(out, 0);                  // biYPelsPerMeter
  put_u32(out, 0);                  // biClrUsed
  put_u32(out, 0);                  // biClrImportant
  return out;
}

Bytes reference_bitmap(const Bytes& image, const std::array<Colour, 256>& palette) {
  std::uint8_t width_holder[2] = {0, 0};
  std::uint8_t height_holder[2] = {0, 0};
  read_byte(image, 0, width_holder[0]);
  read_byte(image, 1, width_holder[1]);
  // A height read at the end of the file lands where the width read stopped.
  const std::size_t height_at = image.size() >= 2 ? 2 : image.size();
  read_byte(image, height_at, height_holder[0]);
  read_byte(image, height_at + 1, height_holder[1]);
  const std::uint32_t width = width_holder[0] << 8 | width_holder[1];
  const std::uint32_t height = height_holder[0] << 8 | height_holder[1];

  std::vector<Colour> pixels(std::size_t{width} * height);
  std::uint8_t index = 0;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    read_byte(image, 4 + i, index);
    pixels[i] = palette[index];
  }
  return encode_bitmap(width, height, pixels);
}

}  // namespace idx2bmp::e2e
