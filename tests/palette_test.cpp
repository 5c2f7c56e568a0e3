// Loading the palette from two colour-table files: which bytes count, short
// files, and the order of opens.
#include "palette/palette.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "palette/palette_hash.h"
#include "program_helpers.h"

#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace idx2bmp {
namespace {

using test::Bytes;

// Each test gets a fresh fixture and scratch directory. In a table file the red, green and blue
// pairs of entry k start at bytes 10 + 8k, 12 + 8k and 14 + 8k, so entry 255 ends the file at 10 +
// 2040 + 6 = 2056 bytes.
class LoadPaletteTest : public testing::Test {
 protected:
  // Calls often stand as the two arguments of LoadPalette, whose order of evaluation is
  // unspecified, so the two need different names.
  std::string write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_ / name;
    test::write_file(path, bytes);
    return path;
  }

  test::ScratchDirectory dir_;
  const Palette low_colours_ = reference::sample_colours(0);
  // The casts wrap at 256: for k = 201, blue is 200 - 201 = -1, stored as 255. No two entries
  // share a red, green or blue value, so a shifted or repeated entry shows up.
  const Palette high_colours_ = [] {
    Palette colours{};
    for (int k = 0; k < 256; ++k) {
      colours[k] =
          make_colour(static_cast<std::uint8_t>(k * 3 + 1), static_cast<std::uint8_t>(k ^ 0xC3),
                      static_cast<std::uint8_t>(200 - k));
    }
    return colours;
  }();
};

TEST_F(LoadPaletteTest, KeepsTheSecondByteOfEachComponent) {
  Bytes low(2056, 0);
  // Byte 11 + 8 * 5 = 51 is the second of entry 5's red pair; 53 and 55 are those of green and
  // blue.
  low[11 + 8 * 5] = 0x11;
  low[13 + 8 * 5] = 0x22;
  low[15 + 8 * 5] = 0x33;
  const Palette palette = LoadPalette(write("low.pal", low), write("high.pal", Bytes(2056, 0)));
  // Red sits in the lowest byte and blue in the third. The black neighbours checked next catch a
  // component landing in the wrong entry.
  EXPECT_EQ(palette[5], 0x00332211u);
  EXPECT_EQ(palette[4], 0u);
  EXPECT_EQ(palette[6], 0u);
}

TEST_F(LoadPaletteTest, LowHalfFromOneFileHighHalfFromTheOther) {
  const Palette palette = LoadPalette(write("low.pal", reference::colour_table(low_colours_)),
                                      write("high.pal", reference::colour_table(high_colours_)));
  for (int k = 0; k < 256; ++k) {
    // Both files hold full tables, so the index alone decides the source: 127 is the last entry
    // from the low file, 128 the first from the high one.
    ASSERT_EQ(palette[k], k < 128 ? low_colours_[k] : high_colours_[k]) << "entry " << k;
  }
}

TEST_F(LoadPaletteTest, IgnoredBytesNeverReachThePalette) {
  // The same kept bytes with every other byte 0x00, then 0xFF.
  Bytes zeros(2056, '\x00'), ones(2056, '\xFF');
  // Only the second byte of each pair is set; the ten leading bytes, the first bytes of the pairs
  // and the two bytes between entries still differ between the files.
  for (Bytes* file : {&zeros, &ones}) {
    for (std::size_t k = 0; k < 256; ++k) {
      for (std::size_t c = 0; c < 3; ++c)
        (*file)[11 + 8 * k + 2 * c] = static_cast<std::uint8_t>(k + 40 * c);
    }
  }
  const Palette from_zeros = LoadPalette(write("z1.pal", zeros), write("z2.pal", zeros));
  const Palette from_ones = LoadPalette(write("o1.pal", ones), write("o2.pal", ones));
  EXPECT_EQ(from_zeros, from_ones);
  // Red is 200, green 200 + 40 = 240, blue 200 + 80 = 280, cut to 24. Without a known value, two
  // equally wrong palettes would pass.
  EXPECT_EQ(from_zeros[200], make_colour(200, 240, 24));
}

TEST_F(LoadPaletteTest, SamePathForBothHalvesGivesItsWholeTable) {
  const std::string path = write("whole.pal", reference::colour_table(low_colours_));
  // Works because the high half is read from its own place in the table, byte 1034 on, and not
  // from the start of the file.
  EXPECT_EQ(LoadPalette(path, path), low_colours_);
}

// A short file is no error: a component that cannot be read repeats the last
// byte read into it, of the same pair, an earlier entry or the other file.
TEST_F(LoadPaletteTest, ShortFilesRepeatTheLastComponentRead) {
  const Bytes full_low = reference::colour_table(low_colours_);
  const Bytes full_high = reference::colour_table(high_colours_);
  const Colour last_low = low_colours_[127];

  struct Case {
    const char* name;
    std::size_t low_length, high_length;
    int first_repeated;  // entries from here on repeat...
    Colour repeated;     // ...this colour
  };
  // A file cut after the first byte of a pair leaves that byte as the component. With 13 + 8 * 200
  // = 1613 bytes, entry 200 has its own red, byte 1612 as green, and entry 199's blue.
  const Case cases[] = {
      // 1032 bytes hold entries 0 to 127 exactly; none of 128 to 255.
      {"low table of 1032 bytes, empty high table", 1032, 0, 128, last_low},
      {"high table of 1032 bytes", 2056, 1032, 128, last_low},
      {"high table ending before its first entry", 2056, 1035, 128,
       make_colour(full_high[1034], green_of(last_low), blue_of(last_low))},
      {"high table ending inside entry 200", 2056, 13 + 8 * 200, 200,
       make_colour(red_of(high_colours_[200]), full_high[12 + 8 * 200],
                   blue_of(high_colours_[199]))},
      {"low table ending inside entry 3", 11 + 8 * 3, 0, 3,
       make_colour(full_low[10 + 8 * 3], green_of(low_colours_[2]), blue_of(low_colours_[2]))},
      {"empty low table", 0, 1034, 0, 0},
      {"both tables empty", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes low(full_low.begin(), full_low.begin() + static_cast<std::ptrdiff_t>(c.low_length));
    const Bytes high(full_high.begin(),
                     full_high.begin() + static_cast<std::ptrdiff_t>(c.high_length));
    const Palette palette = LoadPalette(write("low.pal", low), write("high.pal", high));
    for (int k = 0; k < 256; ++k) {
      // Repetition is tested before the halves because it crosses them: a low table cut in entry 3
      // with an empty high table gives one colour from 3 to 255.
      const Colour expected = k >= c.first_repeated ? c.repeated
                              : k < 128             ? low_colours_[k]
                                                    : high_colours_[k];
      ASSERT_EQ(palette[k], expected) << "entry " << k;
    }
  }
}

TEST_F(LoadPaletteTest, OpenFailuresComeLowTableFirst) {
  const std::string good = write("good.pal", reference::colour_table(low_colours_));
  const std::string missing = dir_ / "missing.pal";
  const std::string directory = dir_.path();
  struct Case {
    std::string low, high, failing;
  };
  // When both paths are bad, the message must name the low one. A directory must fail as an open
  // error, not pass for a short table.
  const Case cases[] = {
      {missing, good, missing}, {missing, directory, missing},
      {good, missing, missing}, {directory, good, directory},
      {good, "", ""},           {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("low \"" + c.low + "\", high \"" + c.high + "\"");
    EXPECT_EQ(test::failure_of([&] { LoadPalette(c.low, c.high); }),
              "EFOpenError: Cannot open file " + c.failing);
  }
}

#ifdef __linux__
// Counts the opens of one file while it is watched.
class OpenWatch {
 public:
  // inotify reports only what happens after the watch is added, so construct this before the call
  // under test. ADD_FAILURE is used because the ASSERT macros return, which a constructor does not
  // allow.
  explicit OpenWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || inotify_add_watch(fd_, path.c_str(), IN_OPEN) < 0)
      ADD_FAILURE() << "cannot watch " << path;
  }
  ~OpenWatch() { close(fd_); }
  int opens() const {
    alignas(inotify_event) char buffer[4096];
    int count = 0;
    // The descriptor is non-blocking, so read fails once the queue is empty and ends the loop
    // instead of waiting. Events read are gone: a later call does not count them again.
    for (ssize_t got; (got = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_OPEN) ++count;
        // Records vary in length, as event->len bytes of name follow the fixed part.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count;
  }

 private:
  int fd_;
};

TEST_F(LoadPaletteTest, HighTableIsNotOpenedWhenTheLowOneFails) {
  // Written before the watch exists, so that the helper's own open is not counted.
  const std::string high = write("high.pal", reference::colour_table(high_colours_));
  const std::string low = write("low.pal", reference::colour_table(low_colours_));
  {
    OpenWatch watch(high);
    // The / binds tighter than the +, so the path is joined first and then appended to the
    // message.
    EXPECT_EQ(test::failure_of([&] { LoadPalette(dir_ / "missing.pal", high); }),
              "EFOpenError: Cannot open file " + dir_ / "missing.pal");
    EXPECT_EQ(watch.opens(), 0);
  }
  {
    OpenWatch watch(high);
    LoadPalette(low, high);
    // Shows that the watch does notice an open, without which the zero above would prove nothing.
    EXPECT_EQ(watch.opens(), 1);
  }
}
#endif

}  // namespace
}  // namespace idx2bmp

namespace idx2bmp {
namespace {

// The fingerprint a run records for a palette: the reference model's, and
// changed by any one component of any colour.
TEST(PaletteHashTest, EveryComponentCountsAndTheModelAgrees) {
  const Palette palette = reference::sample_colours(3);
  const std::uint64_t base = palette_hash(palette);
  EXPECT_EQ(base, reference::palette_fingerprint(palette));
  std::set<std::uint64_t> seen = {base};
  for (std::size_t k = 0; k < 256; ++k) {
    for (int shift = 0; shift < 24; shift += 8) {
      Palette changed = palette;
      // Flips the lowest bit of one component: shifts 0, 8 and 16 reach red, green and blue. The
      // set starts with the base hash, so all 768 changed palettes must differ from it and from
      // one another.
      changed[k] ^= Colour{1} << shift;
      EXPECT_TRUE(seen.insert(palette_hash(changed)).second) << k << " " << shift;
    }
  }
}

}  // namespace
}  // namespace idx2bmp
