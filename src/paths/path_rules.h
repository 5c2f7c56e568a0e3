// How a path is cut into its root and components, by POSIX's rules or by
// Windows's, whichever system the program runs on or a caller names.
#pragma once

#include <cstddef>
#include <string_view>

namespace idx2bmp {

// Which separators and roots a path has: POSIX's one slash, or Windows's
// slash and backslash after a drive ("C:") or share ("\\server\share").
enum class PathRules { posix, windows };

#ifdef _WIN32
inline constexpr PathRules kNativePathRules = PathRules::windows;
#else
inline constexpr PathRules kNativePathRules = PathRules::posix;
#endif

bool is_separator(char c, PathRules rules);

// The end of the component starting at begin: the next separator, or the
// end of the path. A double-byte character's second byte never ends it.
std::size_t component_end(std::string_view path, std::size_t begin, PathRules rules);

// Where the path goes on after its root: its leading separators, and on
// Windows a drive letter and colon before them, or the server and share
// after two leading separators (which also covers "\\?\C:\").
std::size_t after_root(std::string_view path, PathRules rules);

// Where the path's last component, its file's name, starts: after its last
// separator, on Windows also after a colon (a drive's, a stream's); 0 when
// it has none. A double-byte character's second byte separates nothing.
std::size_t name_start(std::string_view path, PathRules rules);

}  // namespace idx2bmp
