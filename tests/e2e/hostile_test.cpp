// End-to-end runs in surroundings that treat the program roughly: FIFO
// readers that stop at their first end of file, leases on the files, a file
// system without locks, little memory, a full non-blocking standard output
// and an executable removed while it runs. All of them rely on the POSIX
// build's own system, so they are skipped when a launcher (Wine) is set.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "run_program.h"

extern char** environ;

namespace idx2bmp::e2e {
namespace {

namespace fs = std::filesystem;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string program_path() {
  const std::string path = environment("IDX2BMP_TEST_PROGRAM");
  return path.empty() ? path : fs::absolute(path).string();
}

// The report with its address checked for form and then masked.
std::string masked_report(std::string report, const std::string& module) {
  const std::string head_end = " in module " + module + " at ";
  const std::size_t at = report.find(head_end);
  if (at == std::string::npos || report.size() < at + head_end.size() + 8) return report;
  const std::size_t address = at + head_end.size();
  if (report.find_first_not_of("0123456789ABCDEF", address) < address + 8) return report;
  return report.replace(address, 8, "XXXXXXXX");
}

void expect_report(const RunResult& result, const std::string& class_name,
                   const std::string& message, const std::string& module = "idx2bmp") {
  EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
  EXPECT_EQ(result.standard_error, "");
  EXPECT_EQ(masked_report(result.standard_output, module),
            "Exception " + class_name + " in module " + module + " at XXXXXXXX.\n" + message +
                ".\r\n");
}

void expect_silent_success(const RunResult& result) {
  EXPECT_TRUE(result.exited && result.exit_code == 0) << describe(result);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_EQ(result.standard_error, "");
}

Bytes pattern(std::size_t count) {
  Bytes pixels(count, '\0');
  for (std::size_t i = 0; i < count; ++i) pixels[i] = static_cast<char>((i * 97 + i / 7) & 0xFF);
  return pixels;
}

class Hostile : public testing::Test {
 protected:
  void SetUp() override {
    if (!environment("IDX2BMP_TEST_LAUNCHER").empty()) {
      GTEST_SKIP() << "POSIX behaviour of the native build only";
    }
    ASSERT_FALSE(program_path().empty()) << "IDX2BMP_TEST_PROGRAM is not set";
  }

  RunResult run(const std::vector<std::string>& arguments, const std::string& program = "") {
    RunOptions options;
    options.working_directory = dir_.path();
    return run_program("", program.empty() ? program_path() : program, arguments, options);
  }

  std::string at(const std::string& name) const { return dir_ / name; }

  // low.pal, high.pal and a width x height pic.raw; returns the bitmap they give.
  Bytes put_inputs(std::uint16_t width = 7, std::uint16_t height = 5) {
    const Bytes low = colour_table(sample_colours(1));
    const Bytes high = colour_table(sample_colours(2));
    const Bytes image = image_file(width, height, pattern(std::size_t{width} * height));
    write_file(at("low.pal"), low);
    write_file(at("high.pal"), high);
    write_file(at("pic.raw"), image);
    return reference_bitmap(image, reference_palette(low, high));
  }

  ScratchDirectory dir_;
};

const std::vector<std::string> kArguments = {"pic.raw", "low.pal", "high.pal"};

// ---------------------------------------------------------------------------
// A file system without locks, where every flock fails with ENOLCK

// Sets an environment variable for the runs made while it lives.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    ::setenv(name, value.c_str(), 1);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() { ::unsetenv(name_); }

 private:
  const char* name_;
};

struct NoLockCase {
  std::string name;
  bool without_locks;
  bool output_linked_to_image;
};
void PrintTo(const NoLockCase& c, std::ostream* os) { *os << c.name; }

const NoLockCase kNoLockCases[] = {
    {"ConvertsWithoutLocks", true, false},
    {"OutputLinkedToTheImageWithoutLocks", true, true},
    {"OutputLinkedToTheImageWithLocks", false, true},
};

class NoLockTest : public Hostile, public testing::WithParamInterface<NoLockCase> {};

TEST_P(NoLockTest, OpensUnlockedButNeverCutsTheImage) {
  const std::string shim = environment("IDX2BMP_TEST_NO_LOCKS_SHIM");
  ASSERT_FALSE(shim.empty()) << "IDX2BMP_TEST_NO_LOCKS_SHIM names the preloaded library";
  const Bytes bitmap = put_inputs();
  if (GetParam().output_linked_to_image) {
    ASSERT_EQ(::link(at("pic.raw").c_str(), at("pic.bmp").c_str()), 0);
  }
  std::map<std::string, Bytes> expected = snapshot(dir_.path());

  RunResult result;
  if (GetParam().without_locks) {
    ScopedVariable preload("LD_PRELOAD", shim);
    result = run(kArguments);
  } else {
    result = run(kArguments);
  }
  if (GetParam().output_linked_to_image) {
    expect_report(result, "EFCreateError", "Cannot create file pic.bmp");
  } else {
    expect_silent_success(result);
    expected["pic.bmp"] = bitmap;
  }
  EXPECT_TRUE(snapshot(dir_.path()) == expected);
}

INSTANTIATE_TEST_SUITE_P(Locks, NoLockTest, testing::ValuesIn(kNoLockCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace idx2bmp::e2e
