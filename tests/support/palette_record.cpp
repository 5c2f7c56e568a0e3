// The palette record as the tests see it.
#include "support/palette_record.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace idx2bmp::test {

// Recognises palette records by name, filters them out of snapshots and appends lines to them. The
// name is matched anywhere in the path, which covers the folder, the files in it and the files
// with a suffix beside an output. An appended line ties the output's name to its device, inode,
// size and modification time, so it must be entered after the last write to the output.
bool is_palette_record(const std::string& path) {
  return path.find(".idx2bmp-palettes") != std::string::npos;
}

std::map<std::string, Bytes> without_palette_records(std::map<std::string, Bytes> snapshot) {
  std::erase_if(snapshot, [](const auto& file) { return is_palette_record(file.first); });
  return snapshot;
}

void enter_in_palette_record(const std::string& output_path, reference::ByteView low_table,
                             reference::ByteView high_table) {
  struct stat status;
  if (stat(output_path.c_str(), &status) != 0)
    throw std::runtime_error("cannot look at " + output_path);
  const std::size_t slash = output_path.rfind('/');
  // The folder keeps its slash: "out/a.bmp" splits into "out/" and "a.bmp", and a bare name gives
  // an empty folder, hence records in the current directory.
  const std::string folder = slash == std::string::npos ? "" : output_path.substr(0, slash + 1);
  // The name escaped as in the joblog.
  std::string name;
  // Tab separates the fields and a newline ends the line, so neither may appear raw in a name;
  // doubling the backslash keeps the escapes unambiguous.
  for (const char c : output_path.substr(folder.size())) {
    if (c == '\t') {
      name += "\\t";
    } else if (c == '\n') {
      name += "\\n";
    } else if (c == '\\') {
      name += "\\\\";
    } else {
      name += c;
    }
  }
  char line[512];
  std::snprintf(line, sizeof line, "%s\t%llu\t%llu\t%llu\t%lld\t%lld\t%016llx\n", name.c_str(),
                static_cast<unsigned long long>(status.st_dev),
                static_cast<unsigned long long>(status.st_ino),
                static_cast<unsigned long long>(status.st_size),
                static_cast<long long>(status.st_mtim.tv_sec),
                static_cast<long long>(status.st_mtim.tv_nsec),
                static_cast<unsigned long long>(
                    reference::palette_fingerprint(reference::palette_of(low_table, high_table))));
  const std::string records = folder + ".idx2bmp-palettes/";
  mkdir(records.c_str(), 0777);
  // Appending keeps the lines entered earlier for other outputs in the same folder.
  std::ofstream(records + "0000000000000000", std::ios::app | std::ios::binary) << line;
}

}  // namespace idx2bmp::test
