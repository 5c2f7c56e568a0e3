// The program under test, as the environment names it.
#include "support/program_under_test.h"

#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace idx2bmp::test {
namespace {

// An absolute path for a program named relative to the start directory or,
// without a slash, found on PATH.
std::string locate(const std::string& name) {
  // An empty name stays empty, which is how under_launcher() recognises a native program. A
  // relative path is fixed now, so a later change of directory does not matter: "build/idx2bmp"
  // started from /src becomes "/src/build/idx2bmp".
  if (name.empty() || name.find('/') != std::string::npos) {
    return name.empty() ? name : std::filesystem::absolute(name).string();
  }
  std::stringstream directories(environment("PATH"));
  // Directories are tried in the order of PATH, and the first with an executable match wins.
  for (std::string directory; std::getline(directories, directory, ':');) {
    const std::string candidate = directory + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

}  // namespace

std::vector<std::string> ProgramUnderTest::command(
    const std::vector<std::string>& arguments) const {
  return command_of(launcher, path, arguments);
}

ChildRun ProgramUnderTest::run(const std::vector<std::string>& arguments,
                               const ChildSetup& setup) const {
  // The qualification is needed: inside the class, plain run would find this member instead of the
  // free function.
  return test::run(command(arguments), setup);
}

ChildRun ProgramUnderTest::run_line(const std::string& line_file,
                                    const std::vector<std::string>& held,
                                    const ChildSetup& setup) const {
  std::vector<std::string> arguments;
  // With a and b held, the helper gets: --hold a --hold b, the program's path, then line_file. The
  // program is thus an argument, and run_raw takes its place under the launcher.
  for (const std::string& name : held) {
    arguments.push_back("--hold");
    arguments.push_back(name);
  }
  arguments.push_back(path);
  arguments.push_back(line_file);
  return test::run(command_of(launcher, run_raw, arguments), setup);
}

const ProgramUnderTest& program_under_test() {
  // The first call reads the environment; changes to it after that have no effect.
  static const ProgramUnderTest program = [] {
    ProgramUnderTest p;
    p.path = locate(environment("IDX2BMP_TEST_PROGRAM"));
    p.launcher = locate(environment("IDX2BMP_TEST_LAUNCHER"));
    p.module = environment("IDX2BMP_TEST_MODULE");
    // This default is taken from p.path, so the path must be set first.
    if (p.module.empty()) p.module = std::filesystem::path(p.path).filename().string();
    p.run_raw = environment("IDX2BMP_TEST_RUN_RAW");
    return p;
  }();
  return program;
}

}  // namespace idx2bmp::test
