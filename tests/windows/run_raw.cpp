// run_raw [--hold FILE]... PROGRAM LINE_FILE: runs PROGRAM under exactly the
// command line stored in LINE_FILE, as CreateProcessA hands it on, while this
// process holds each FILE open without sharing. Exits with PROGRAM's exit
// status, or 125 (with a note on standard error) when it cannot do its part.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kHelperFailed = 125;

int fail(const char* what, const char* name) {
  std::fprintf(stderr, "run_raw: %s %s (error %lu)\n", what, name,
               static_cast<unsigned long>(GetLastError()));
  return kHelperFailed;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<HANDLE> held;
  int next = 1;
  while (next + 1 < argc && std::strcmp(argv[next], "--hold") == 0) {
    const char* path = argv[next + 1];
    HANDLE file =
        CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail("cannot hold", path);
    held.push_back(file);
    next += 2;
  }
  if (argc - next != 2) {
    std::fprintf(stderr, "usage: run_raw [--hold FILE]... PROGRAM LINE_FILE\n");
    return kHelperFailed;
  }
  const char* program = argv[next];
  std::ifstream line_file(argv[next + 1], std::ios::binary);
  if (!line_file) return fail("cannot read", argv[next + 1]);
  std::string line((std::istreambuf_iterator<char>(line_file)), std::istreambuf_iterator<char>());

  // The child writes straight into this process's standard handles.
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(program, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return fail("cannot start", program);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = kHelperFailed;
  if (!GetExitCodeProcess(process.hProcess, &status)) return fail("no exit status of", program);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (HANDLE file : held) CloseHandle(file);
  return static_cast<int>(status);
}
