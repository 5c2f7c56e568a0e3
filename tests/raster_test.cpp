// The raster: pictures set, drawn and decoded back from the file it writes,
// its switch to whole colours, and the size it refuses.
#include "bitmap/raster.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#ifdef __linux__
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/failure.h"
#include "support/bitmap_reader.h"
#include "support/test_files.h"

namespace idx2bmp {
namespace {

using test::Bytes;
using test::decode_bitmap;
using test::DecodedBitmap;

constexpr int kDepths[] = {1, 4, 8, 16, 24, 32};

Bytes file_of(const Raster& raster) {
  Bytes out;
  raster.write_to([&](const std::uint8_t* data, std::size_t size) {
    out.insert(out.end(), data, data + size);
  });
  return out;
}

Raster sized(int depth, int width, int height) {
  Raster raster(depth);
  raster.set_width(width);
  raster.set_height(height);
  return raster;
}

// What a raster should hold: one colour a pixel, rows from the top.
struct Model {
  int width;
  int height;
  std::vector<Colour> colours;
  Model(int w, int h, Colour fill) : width(w), height(h), colours(std::size_t(w) * h, fill) {}
  Colour& at(int x, int y) { return colours[std::size_t(y) * width + x]; }
  Colour at(int x, int y) const { return colours[std::size_t(y) * width + x]; }
};

// Compares the raster, and the file it writes at 24 or 32 bits, with the model.
void expect_holds(const Raster& raster, const Model& model) {
  const DecodedBitmap bitmap = decode_bitmap(file_of(raster));
  ASSERT_EQ(bitmap.width, model.width);
  ASSERT_EQ(bitmap.height, model.height);
  EXPECT_TRUE(bitmap.zero_filled);
  int wrong = 0;
  for (int y = 0; y < model.height; ++y) {
    for (int x = 0; x < model.width; ++x) {
      if (bitmap.value(x, y) == model.at(x, y) && raster.pixel(x, y) == model.at(x, y)) continue;
      if (++wrong <= 5) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): file " << std::hex << bitmap.value(x, y)
                      << ", raster " << raster.pixel(x, y) << ", expected " << model.at(x, y);
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Two colours in an 'F': any flip, turn or channel swap shows.
constexpr Colour kPaper = 0x00123456;
constexpr Colour kInk = 0x00FEDCBA;
const std::vector<std::string> kLetterF = {
    ".FFFF.", ".F....", ".FFF..", ".F....", ".F....",
};

class TrueColourRasterTest : public testing::TestWithParam<int> {};

TEST_P(TrueColourRasterTest, LetterFDecodesBackExactly) {
  const int depth = GetParam();
  Raster raster = sized(depth, 6, 5);
  Model model(6, 5, kWhite);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 6; ++x) {
      model.at(x, y) = kLetterF[y][x] == 'F' ? kInk : kPaper;
      raster.set_pixel(x, y, model.at(x, y));
    }
  }
  expect_holds(raster, model);

  // The first stored row is the bottom row, ".F....", blue first.
  const Bytes file = file_of(raster);
  const DecodedBitmap bitmap = decode_bitmap(file);
  const std::size_t step = depth / 8;
  const std::size_t at = bitmap.pixel_offset;
  EXPECT_EQ(file[at], 0x12);
  EXPECT_EQ(file[at + step], 0xFE);
  EXPECT_EQ(file[at + 2 * step], 0x12);
}

TEST_P(TrueColourRasterTest, NewRasterIsWhiteAndIgnoresPixelsOutside) {
  Raster raster = sized(GetParam(), 3, 2);
  const std::pair<int, int> outside[] = {{-1, 0}, {3, 0}, {0, -1}, {0, 2}, {-5, 9}};
  for (auto [x, y] : outside) raster.set_pixel(x, y, kInk);
  expect_holds(raster, Model(3, 2, kWhite));
}

// More than 256 colours at once: the raster must move to whole colours and
// keep every one exactly, whatever came before.
TEST_P(TrueColourRasterTest, KeepsEveryColourPast256) {
  const int width = 47, height = 33;
  const ColourTable table = test::distinct_colours();
  auto index = [](int x, int y) { return static_cast<std::uint8_t>((x * 5 + y * 11) % 256); };

  struct Scenario {
    const char* name;
    bool rows_first;       // set every row from the table first
    int index_modulus;     // of the row indices, so few or all slots are used
    int new_colour_every;  // then set every n-th pixel to a colour of its own
    int new_colours;       // this many at most
  };
  const Scenario scenarios[] = {
      {"every pixel its own colour", false, 1, 1, width * height},
      {"300 colours, the rest left white", false, 1, 1, 300},
      {"all 256 table colours, then new ones", true, 256, 5, width * height},
      {"four table colours, then new ones", true, 4, 2, width * height},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    Raster raster = sized(GetParam(), width, height);
    Model model(width, height, kWhite);
    if (s.rows_first) {
      for (int y = 0; y < height; ++y) {
        std::uint8_t row[width];
        for (int x = 0; x < width; ++x) {
          row[x] = static_cast<std::uint8_t>(index(x, y) % s.index_modulus);
          model.at(x, y) = table[row[x]];
        }
        raster.set_row(y, row, table);
      }
    }
    int n = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (n++ % s.new_colour_every != 0 || n > s.new_colour_every * s.new_colours) continue;
        model.at(x, y) =
            make_colour(static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 7), 3);
        raster.set_pixel(x, y, model.at(x, y));
      }
    }
    expect_holds(raster, model);
  }
}

TEST_P(TrueColourRasterTest, ColourTableWithDuplicates) {
  // 256 entries of only three colours, then more of them and some new ones.
  const Colour three[] = {make_colour(255, 0, 0), make_colour(0, 255, 0), make_colour(0, 0, 255)};
  ColourTable table{};
  for (int k = 0; k < 256; ++k) table[k] = three[k * 7 % 3];
  Raster raster = sized(GetParam(), 19, 17);
  Model model(19, 17, kWhite);
  for (int y = 0; y < 17; ++y) {
    std::uint8_t row[19];
    for (int x = 0; x < 19; ++x) {
      row[x] = static_cast<std::uint8_t>(x * 13 + y * 19);
      model.at(x, y) = table[row[x]];
    }
    raster.set_row(y, row, table);
  }
  for (int y = 0; y < 17; y += 2) {
    for (int x = 0; x < 19; x += 3) {
      model.at(x, y) = (x + y) % 4 == 0 ? three[(x + y) % 3]
                                        : make_colour(9, static_cast<std::uint8_t>(x),
                                                      static_cast<std::uint8_t>(y));
      raster.set_pixel(x, y, model.at(x, y));
    }
  }
  expect_holds(raster, model);
}

INSTANTIATE_TEST_SUITE_P(Depths, TrueColourRasterTest, testing::Values(24, 32),
                         [](const auto& info) { return "Depth" + std::to_string(info.param); });

// Whole rows from a colour table, in any order, give the same file as the
// same colours set pixel by pixel, at every depth.
TEST(Raster, SetRowMatchesSetPixel) {
  const int width = 47, height = 33;
  const ColourTable table = test::distinct_colours();
  auto index = [](int x, int y) { return static_cast<std::uint8_t>((x * 5 + y * 11) % 256); };
  for (int depth : kDepths) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    Raster by_pixel = sized(depth, width, height);
    Raster top_down = sized(depth, width, height);
    Raster bottom_up = sized(depth, width, height);
    for (int y = 0; y < height; ++y) {
      std::uint8_t row[width];
      for (int x = 0; x < width; ++x) {
        row[x] = index(x, y);
        by_pixel.set_pixel(x, y, table[row[x]]);
      }
      top_down.set_row(y, row, table);
    }
    for (int y = height - 1; y >= 0; --y) {
      std::uint8_t row[width];
      for (int x = 0; x < width; ++x) row[x] = index(x, y);
      bottom_up.set_row(y, row, table);
    }
    const Bytes expected = file_of(by_pixel);
    EXPECT_EQ(file_of(top_down), expected);
    EXPECT_EQ(file_of(bottom_up), expected);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) ASSERT_EQ(top_down.pixel(x, y), table[index(x, y)]);
    }
  }
}

TEST(Raster, SetRowOfAPartlyFilledPicture) {
  // Rows given after single pixels, or leaving white rows between them.
  const ColourTable table = test::distinct_colours();
  const std::uint8_t row[5] = {250, 3, 3, 7, 0};
  struct Case {
    const char* name;
    bool pixel_first;
    std::vector<int> rows;
  };
  const Case cases[] = {
      {"a pixel, then rows 2 and 1", true, {2, 1}},
      {"rows 0 and 2", false, {0, 2}},
      {"rows 0, 3 and 1", false, {0, 3, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Raster raster = sized(24, 5, 4);
    Model model(5, 4, kWhite);
    if (c.pixel_first) {
      raster.set_pixel(2, 0, kInk);
      model.at(2, 0) = kInk;
    }
    for (int y : c.rows) {
      raster.set_row(y, row, table);
      for (int x = 0; x < 5; ++x) model.at(x, y) = table[row[x]];
    }
    expect_holds(raster, model);
  }
}

// Filling from a pixel on sets that pixel and every later one in row order,
// whatever the picture held before and however it keeps its colours.
TEST(Raster, FillFromSetsEveryLaterPixel) {
  const int width = 30, height = 10;
  const ColourTable table = test::distinct_colours();
  struct Case {
    const char* name;
    int x, y;
    bool rows_first;    // the top rows set from the table before
    bool many_colours;  // every pixel its own colour before: whole colours
  };
  const Case cases[] = {
      {"from the first pixel", 0, 0, false, false},
      {"from mid-row on a white picture", 13, 4, false, false},
      {"from the start of a row after rows", 0, 6, true, false},
      {"from mid-row inside rows already set", 20, 1, true, false},
      {"from the last pixel", width - 1, height - 1, true, false},
      {"outside: nothing changes", width, 0, true, false},
      {"over whole colours", 2, 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Raster raster = sized(24, width, height);
    Model model(width, height, kWhite);
    if (c.rows_first) {
      for (int y = 0; y < 3; ++y) {
        std::uint8_t row[width];
        for (int x = 0; x < width; ++x) row[x] = static_cast<std::uint8_t>(x * 3 + y * 40);
        raster.set_row(y, row, table);
        for (int x = 0; x < width; ++x) model.at(x, y) = table[row[x]];
      }
    }
    if (c.many_colours) {
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          model.at(x, y) = make_colour(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 9);
          raster.set_pixel(x, y, model.at(x, y));
        }
      }
    }
    raster.fill_from(c.x, c.y, kPaper);
    if (c.x < width) {
      for (std::size_t p = std::size_t(c.y) * width + c.x; p < model.colours.size(); ++p) {
        model.colours[p] = kPaper;
      }
    }
    expect_holds(raster, model);
    raster.set_pixel(1, 8, kInk);  // a pixel set afterwards stays set
    model.at(1, 8) = kInk;
    expect_holds(raster, model);
  }
}

struct RectangleCase {
  const char* name;
  int x1, y1, x2, y2;
  std::vector<std::string> picture;  // r: as before, k: black, w: white
};

class DrawRectangleTest : public testing::TestWithParam<RectangleCase> {};

TEST_P(DrawRectangleTest, BlackOutlineWhiteInside) {
  const RectangleCase& c = GetParam();
  const Colour red = make_colour(255, 0, 0);
  Raster raster = sized(24, 7, 6);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 7; ++x) raster.set_pixel(x, y, red);
  }
  raster.draw_rectangle(c.x1, c.y1, c.x2, c.y2);
  Model model(7, 6, red);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 7; ++x) {
      const char p = c.picture[y][x];
      model.at(x, y) = p == 'k' ? kBlack : p == 'w' ? kWhite : red;
    }
  }
  expect_holds(raster, model);
}

// Printed as its name, so that the test's name is the same in every build.
void PrintTo(const RectangleCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Rectangles, DrawRectangleTest,
    testing::Values(
        RectangleCase{"OutlineBeyondEveryEdge",
                      -1,
                      -1,
                      8,
                      7,
                      {"wwwwwww", "wwwwwww", "wwwwwww", "wwwwwww", "wwwwwww", "wwwwwww"}},
        RectangleCase{"Inside",
                      1,
                      1,
                      5,
                      4,
                      {"rrrrrrr", "rkkkkrr", "rkwwkrr", "rkkkkrr", "rrrrrrr", "rrrrrrr"}},
        RectangleCase{"OnTheEdges",
                      0,
                      0,
                      7,
                      6,
                      {"kkkkkkk", "kwwwwwk", "kwwwwwk", "kwwwwwk", "kwwwwwk", "kkkkkkk"}},
        RectangleCase{"PartlyOutside",
                      -2,
                      2,
                      3,
                      10,
                      {"rrrrrrr", "rrrrrrr", "kkkrrrr", "wwkrrrr", "wwkrrrr", "wwkrrrr"}},
        RectangleCase{"OnePixel",
                      2,
                      2,
                      3,
                      3,
                      {"rrrrrrr", "rrrrrrr", "rrkrrrr", "rrrrrrr", "rrrrrrr", "rrrrrrr"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Raster, DrawRectangleOverWholeColours) {
  // 400 colours at once: the raster keeps whole colours when it is drawn on.
  auto colour_at = [](int x, int y) {
    return make_colour(static_cast<std::uint8_t>(x * 10), static_cast<std::uint8_t>(y * 10), 77);
  };
  for (bool beyond_edges : {true, false}) {
    SCOPED_TRACE(beyond_edges ? "outline beyond every edge" : "outline inside");
    Raster raster = sized(24, 20, 20);
    Model model(20, 20, kWhite);
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 20; ++x) {
        raster.set_pixel(x, y, colour_at(x, y));
        model.at(x, y) = colour_at(x, y);
      }
    }
    if (beyond_edges) {
      raster.draw_rectangle(-1, -1, 21, 21);
      model = Model(20, 20, kWhite);
    } else {
      raster.draw_rectangle(1, 1, 5, 4);
      for (int y = 1; y < 4; ++y) {
        for (int x = 1; x < 5; ++x) model.at(x, y) = kBlack;
      }
      model.at(2, 2) = model.at(3, 2) = kWhite;
    }
    expect_holds(raster, model);
  }
}

TEST(Raster, EmptyRasterWritesNothing) {
  struct Case {
    int width, height;
  };
  for (const Case& c : {Case{0, 5}, Case{7, 0}, Case{0, 0}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    int calls = 0;
    const Raster raster = sized(24, c.width, c.height);
    raster.write_to([&](const std::uint8_t*, std::size_t) { ++calls; });
    EXPECT_EQ(calls, 0);
  }
  Raster shrunk = sized(24, 3, 3);
  shrunk.set_height(0);
  EXPECT_TRUE(file_of(shrunk).empty());
}

TEST(Raster, SaveWritesTheFileAndReplacesALongerOne) {
  test::TempDir dir;
  const std::string path = dir.file("out.bmp");
  test::write_file(path, Bytes(5000, 0xEE));
  Raster raster = sized(24, 3, 2);
  raster.set_pixel(1, 1, kInk);
  raster.save(path);
  EXPECT_EQ(test::read_file(path), file_of(raster));

  const Raster empty(24);
  empty.save(path);
  EXPECT_TRUE(test::file_exists(path));
  EXPECT_TRUE(test::read_file(path).empty());
}

struct SizeLimitCase {
  int depth;
  std::int32_t width;
  std::int32_t largest_height;  // whose file still fits in 4 GiB - 1 bytes
};

class SizeLimitTest : public testing::TestWithParam<SizeLimitCase> {};

#ifdef __linux__
// The largest address space the process has had, in KiB.
std::uint64_t peak_address_space_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmPeak:", 0) == 0) return std::stoull(line.substr(7));
  }
  return 0;
}

// How far the call raised the peak address space, in KiB. It runs in a child
// process, whose peak starts afresh at its size when it begins.
std::uint64_t peak_rise_kib(const std::function<void()>& call) {
  int channel[2];
  if (pipe(channel) != 0) return ~std::uint64_t{0};
  const pid_t child = fork();
  if (child == 0) {
    const std::uint64_t before = peak_address_space_kib();
    try {
      call();
    } catch (...) {
    }
    const std::uint64_t rise = peak_address_space_kib() - before;
    _exit(write(channel[1], &rise, sizeof rise) == sizeof rise ? 0 : 1);
  }
  close(channel[1]);
  std::uint64_t rise = ~std::uint64_t{0};
  if (child < 0 || read(channel[0], &rise, sizeof rise) != sizeof rise) rise = ~std::uint64_t{0};
  close(channel[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return rise;
}
#endif

// The largest allowed size is only computed: its store would take a gigabyte
// or more. Most first-over sizes need a store of 1 to 4 GiB, which the system
// would grant (as address space, never touched), so only the size check can
// make set_height fail there; the peak address space shows that no store was
// made and dropped again either.
TEST_P(SizeLimitTest, FirstHeightOverTheLimitIsRefused) {
  const SizeLimitCase& c = GetParam();
  EXPECT_LE(bitmap_file_size(c.width, c.largest_height, c.depth), 0xFFFFFFFFu);
  EXPECT_GT(bitmap_file_size(c.width, c.largest_height + 1, c.depth), 0xFFFFFFFFu);

  Raster raster(c.depth);
  raster.set_width(c.width);
  ASSERT_EQ(test::failure_of([&] { raster.set_height(c.largest_height + 1); }),
            "EOutOfResources: Out of system resources");
#ifdef __linux__
  EXPECT_LT(peak_rise_kib([&] {
              Raster fresh(c.depth);
              fresh.set_width(c.width);
              fresh.set_height(c.largest_height + 1);
            }),
            64u * 1024);
#endif
  EXPECT_EQ(raster.width(), 0);
  EXPECT_EQ(raster.height(), 0);
  EXPECT_TRUE(file_of(raster).empty());
}

// Printed as its name, so that the test's name is the same in every build.
void PrintTo(const SizeLimitCase& c, std::ostream* os) {
  *os << "Depth" << c.depth << "Width" << c.width;
}

INSTANTIATE_TEST_SUITE_P(
    Depths, SizeLimitTest,
    testing::Values(SizeLimitCase{1, 65535, 524287}, SizeLimitCase{8, 65535, 65535},
                    SizeLimitCase{16, 65535, 32767}, SizeLimitCase{24, 65535, 21845},
                    SizeLimitCase{32, 65535, 16384}, SizeLimitCase{24, 1, 1073741810}),
    [](const auto& info) {
      return "Depth" + std::to_string(info.param.depth) + "Width" +
             std::to_string(info.param.width);
    });

TEST(Raster, SetWidthPastTheLimitIsRefusedToo) {
  Raster raster(32);
  raster.set_height(2);
  ASSERT_EQ(test::failure_of([&] { raster.set_width(0x7FFFFFFF); }),
            "EOutOfResources: Out of system resources");
  EXPECT_EQ(raster.width(), 0);
  EXPECT_TRUE(file_of(raster).empty());
}

}  // namespace
}  // namespace idx2bmp
