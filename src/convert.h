// The conversion run: an indexed image and two colour tables to a bitmap file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "files/input_file.h"
#include "palette/palette.h"
#include "platform/hold.h"

namespace idx2bmp {

// Exchanges the two bytes of a 16-bit value.
constexpr std::uint16_t Swap16(std::uint16_t value) {
  return static_cast<std::uint16_t>((value & 0xFF) << 8 | value >> 8);
}

// Where the rows are encoded: on a second thread while earlier ones are
// written, which is faster for a conversion alone, or in turn with the
// writes on the calling thread, which is faster when every processor
// already converts an image (each block of encoded rows then stays in the
// cache of the processor that writes it).
enum class RowEncoding { on_second_thread, in_turn };

// How the output replaces an earlier file of its name: cut and written in
// place, where a failure part way leaves part of a bitmap, or written under a
// temporary name beside it and renamed over it once complete, so that the
// name only ever holds the earlier file or the whole new one.
enum class OutputReplacement { in_place, whole_or_nothing };

struct ConversionSettings {
  Hold image_hold = Hold::exclusive;
  RowEncoding encoding = RowEncoding::on_second_thread;
  OutputReplacement replacement = OutputReplacement::in_place;
  // whole_or_nothing only: the data is flushed to the disk before the
  // rename and the directory after it, so that the new output survives a
  // power loss once the conversion returns.
  bool durable = false;
  // Checked before the output is made and between blocks of rows; once it
  // reads true the conversion stops with ConversionCancelled.
  const std::atomic<bool>* cancelled = nullptr;
  // Set, once the image is read and before the output is made, to the bytes
  // it lacks (of its header and of the pixels the header claims): 0 for a
  // whole image.
  std::optional<std::uint64_t>* lacked_bytes = nullptr;
  // An image that lacks any byte fails (EReadError) before its output is
  // made, instead of being completed as the conversion completes it.
  bool refuse_short = false;
  // Called once the output is whole at its name, before it is let go (see
  // OutputFile::commit); must not throw.
  std::function<void()> once_named = {};
};

// Thrown when the settings' cancelled flag stopped a conversion. It is not a
// failure of the conversion and is never reported as one. A temporary file
// is removed and an earlier output is left as it was; an output written in
// place keeps the rows written so far.
struct ConversionCancelled {};

// Converts one image with a palette already loaded: opens the image (held as
// the settings ask), reads its big-endian 16-bit width and height and its
// pixel indices, rows from the top, and writes the 24-bit bitmap file at
// output_path, held exclusively. Pixels past the end of the data take the
// colour of its last byte (of index 0 when there is none). The image stays
// open until the file is written. Throws the failure of the first step that
// fails: EFOpenError (the image), EOutOfResources (a picture whose file
// would pass 4 GiB, or memory the writing needs: both before any output
// exists), EFCreateError (also when output_path names the image itself, by
// any link), EWriteError, EReadError (the image cut short by another program
// while it was read). Keeps no state between calls: calls on different
// images may run at once on several threads.
void convert_to_bitmap(const std::string& image_path, const std::string& output_path,
                       const Palette& palette, const ConversionSettings& settings = {});

// Where encode_bitmap hands the file a conversion would write: opened once
// the image is read and everything the rows need is had, then given the
// file's bytes in order, a block at a time, then finished. What it throws
// passes through encode_bitmap.
class BitmapDestination {
 public:
  virtual ~BitmapDestination() = default;
  // image: the image, open; length: the bytes that will come.
  virtual void open(const InputFile& image, std::uint64_t length) = 0;
  virtual void write(const void* data, std::size_t count) = 0;
  virtual void finish() = 0;
};

// As convert_to_bitmap, but the file's bytes go to the destination; of the
// settings only the image's hold, the encoding and the cancelled flag count.
void encode_bitmap(const std::string& image_path, const Palette& palette,
                   const ConversionSettings& settings, BitmapDestination& destination);

// LoadPalette from the two tables, then convert_to_bitmap to
// output_path_for(image_path), in place. EFOpenError comes for the low
// table, the high table, then the image, in that order.
void ConvertImage(const std::string& image_path, const std::string& low_table_path,
                  const std::string& high_table_path);

}  // namespace idx2bmp
