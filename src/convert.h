// The conversion run: an indexed image and two colour tables to a bitmap file.
#pragma once

#include <cstdint>
#include <string>

#include "palette/palette.h"
#include "platform/file_stream.h"

namespace idx2bmp {

// Exchanges the two bytes of a 16-bit value.
constexpr std::uint16_t Swap16(std::uint16_t value) {
  return static_cast<std::uint16_t>((value & 0xFF) << 8 | value >> 8);
}

// The image path with its extension replaced by ".bmp": everything from the
// last dot is dropped unless a backslash, colon or slash comes after it.
std::string output_path_for(const std::string& image_path);

// Where the rows are encoded: on a second thread while earlier ones are
// written, which is faster for a conversion alone, or in turn with the
// writes on the calling thread, which is faster when every processor
// already converts an image (each block of encoded rows then stays in the
// cache of the processor that writes it).
enum class RowEncoding { on_second_thread, in_turn };

// Converts one image with a palette already loaded: opens the image (held as
// asked), reads its big-endian 16-bit width and height and its pixel
// indices, rows from the top, and writes the 24-bit bitmap file at
// output_path_for(image_path), held exclusively. Pixels past the end of the
// data take the colour of its last byte (of index 0 when there is none).
// The image stays open until the file is written. Throws the failure of the
// first step that fails: EFOpenError (the image), EOutOfResources (a
// picture whose file would pass 4 GiB, or memory the save needs: both before
// any output exists), EFCreateError, EWriteError, EReadError (the image cut
// short by another program while it was read). Keeps no state between
// calls: calls on different images may run at once on several threads.
void convert_image(const std::string& image_path, const Palette& palette,
                   Hold hold = Hold::exclusive,
                   RowEncoding encoding = RowEncoding::on_second_thread);

// LoadPalette from the two tables, then convert_image. EFOpenError comes
// for the low table, the high table, then the image, in that order.
void ConvertImage(const std::string& image_path, const std::string& low_table_path,
                  const std::string& high_table_path);

// ConvertImage on command-line arguments 1, 2 and 3.
void ConvertImage();

}  // namespace idx2bmp
