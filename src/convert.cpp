// The conversion run, step by step.
#include "convert.h"

#include <algorithm>
#include <vector>

#include "bitmap/raster.h"
#include "palette/palette.h"
#include "platform/code_page.h"
#include "platform/command_line.h"
#include "platform/file_stream.h"

namespace idx2bmp {
namespace {

// Pixel bytes are read about this many at a time, in whole rows.
constexpr std::size_t kReadBlockSize = 1 << 20;

// Reads a 16-bit big-endian header field. A holder starts at 0, and a read
// that delivers one byte fills only its first byte.
std::int32_t read_header_field(FileStream& image) {
  std::uint8_t holder[2] = {0, 0};
  image.read(holder, 2);
  return Swap16(static_cast<std::uint16_t>(holder[0] | holder[1] << 8));
}

// Sets every pixel from the image's bytes, rows from the top. When the bytes
// run out, the remaining pixels take the colour of the last one read (of
// index 0 when none was), and nothing more is read.
void read_pixels(FileStream& image, Raster& raster, const Palette& palette) {
  const auto width = static_cast<std::size_t>(raster.width());
  const std::int32_t height = raster.height();
  if (width == 0 || height == 0) return;
  const std::size_t rows_per_block = std::clamp<std::size_t>(kReadBlockSize / width, 1, height);
  std::vector<std::uint8_t> block(rows_per_block * width);
  std::uint8_t last_index = 0;
  for (std::int32_t top = 0; top < height; top += static_cast<std::int32_t>(rows_per_block)) {
    const std::size_t rows = std::min<std::size_t>(rows_per_block, height - top);
    const std::size_t wanted = rows * width;
    const std::size_t got = image.read(block.data(), wanted);
    if (got > 0) last_index = block[got - 1];
    // A row cut short is completed with the last index, like every row after it.
    const std::size_t rows_read = (got + width - 1) / width;
    std::fill(block.begin() + got, block.begin() + rows_read * width, last_index);
    for (std::size_t row = 0; row < rows_read; ++row) {
      raster.set_row(top + static_cast<std::int32_t>(row), block.data() + row * width, palette);
    }
    if (got < wanted) {
      raster.fill_from(0, top + static_cast<std::int32_t>(rows_read), palette[last_index]);
      return;
    }
  }
}

}  // namespace

std::string output_path_for(const std::string& image_path) {
  std::size_t separator = std::string::npos;
  for (std::size_t i = 0; i < image_path.size(); ++i) {
    char c = image_path[i];
    if (c == '.' || c == '\\' || c == ':' || c == '/') {
      separator = i;
    } else if (is_double_byte_lead(static_cast<unsigned char>(c))) {
      ++i;  // the next byte belongs to this character
    }
  }
  const bool has_extension = separator != std::string::npos && image_path[separator] == '.';
  return (has_extension ? image_path.substr(0, separator) : image_path) + ".bmp";
}

void ConvertImage(const std::string& image_path, const std::string& low_table_path,
                  const std::string& high_table_path) {
  Raster raster(kOutputDepth);
  const Palette palette = LoadPalette(low_table_path, high_table_path);

  FileStream image = FileStream::open_for_reading(image_path);
  const std::int32_t width = read_header_field(image);
  const std::int32_t height = read_header_field(image);
  raster.set_width(width);
  raster.set_height(height);
  raster.draw_rectangle(-1, -1, width + 1, height + 1);
  read_pixels(image, raster, palette);

  raster.save(output_path_for(image_path), image);
  image.close();
}

void ConvertImage() {
  ConvertImage(command_line_argument(1), command_line_argument(2), command_line_argument(3));
}

}  // namespace idx2bmp
