// The raster the conversion composes its picture in, and its saving as a
// bitmap file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "bitmap/bitmap_writer.h"
#include "bitmap/colour.h"
#include "platform/large_block.h"

namespace idx2bmp {

class FileStream;

// A width x height grid of colours, origin top-left, saved at a fixed depth.
//
// Pixels are kept as one byte each, a slot in a table of at most 256 colours,
// so a picture of palette colours takes one byte a pixel however deep its
// file. Past 256 colours in use the raster keeps whole colours instead.
class Raster {
 public:
  // An empty raster (0 x 0, no pixels) to be saved at this many bits a
  // pixel: 1, 4, 8, 16, 24 or 32.
  explicit Raster(int depth);

  int depth() const { return depth_; }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }

  // Each takes its new size; once both are at least 1 the raster has pixels,
  // all white. Throws EOutOfResources "Out of system resources" when the
  // pixels cannot be kept or their file would exceed 4 GiB; the raster is
  // then left empty.
  void set_width(std::int32_t width);
  void set_height(std::int32_t height);

  // Draws a rectangle with a black 1-pixel outline on columns x1 and x2 - 1
  // and rows y1 and y2 - 1, filled white inside; only pixels in the raster
  // change.
  void draw_rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);

  // Sets one pixel; coordinates outside the raster change nothing.
  void set_pixel(std::int32_t x, std::int32_t y, Colour colour);

  // Sets every pixel (x, y) of row y to colours[indices[x]], as set_pixel
  // would, for x = 0 to width - 1. Far faster for a whole picture of one
  // colour table given row by row from the top.
  void set_row(std::int32_t y, const std::uint8_t* indices, const ColourTable& colours);

  // Sets every pixel from (x, y) on, row by row to the bottom-right corner,
  // to the colour, as set_pixel would one by one; (x, y) outside the raster
  // changes nothing. The pixels it sets cost no memory of their own.
  void fill_from(std::int32_t x, std::int32_t y, Colour colour);

  // The colour set at (x, y), before any reduction to the file's depth.
  Colour pixel(std::int32_t x, std::int32_t y) const;

  // Creates the file at path and writes the bitmap file into it; an empty
  // raster leaves the file empty. Throws EFCreateError when the file cannot
  // be created, EOutOfResources (the file left empty) when the save's
  // buffers cannot be had, and EWriteError when a write falls short.
  void save(const std::string& path) const;
  // As save(path), but the file must not be must_differ_from's own: that
  // one is left untouched and the save fails with EFCreateError.
  void save(const std::string& path, const FileStream& must_differ_from) const;

  // Writes the bitmap file to the sink, nothing for an empty raster. The
  // sink is called on the calling thread, in file order, the pixel rows in
  // blocks of about a megabyte; a failure it throws ends the writing and
  // propagates.
  void write_to(const ByteSink& sink) const;

 private:
  void save_to(FileStream file) const;
  void resize(std::int32_t width, std::int32_t height);
  std::size_t position(std::int32_t x, std::int32_t y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
           static_cast<std::size_t>(x);
  }
  void fill_gap_before(std::size_t position);
  int slot_for(Colour colour);
  void adopt_table(const ColourTable& colours);
  void rebuild_slot_index();
  bool free_unused_slots();
  void keep_whole_colours();

  int depth_;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::size_t pixel_count_ = 0;

  // The slot store: slots_[position] names a colour of slot_colours_.
  // Pixels are stored front to back: from filled_ on they have fill_colour_
  // and no slot yet, so an untouched picture, or its filled end, costs no
  // writes.
  LargeBlock slots_;
  ColourTable slot_colours_{};
  int slot_count_ = 0;
  std::unordered_map<Colour, std::uint8_t> slot_of_colour_;
  std::size_t filled_ = 0;
  Colour fill_colour_ = kWhite;

  // The whole-colour store, which replaces the slot store past 256 colours.
  std::unique_ptr<Colour[]> colours_;
};

}  // namespace idx2bmp
