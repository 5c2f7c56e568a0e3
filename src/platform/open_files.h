// How many more files the process may hold open at once. Only the batch
// program uses it, to run no more conversions at once than it can open
// files for.
#pragma once

#include <cstdint>
#include <optional>

namespace idx2bmp {

// Raises the soft limit on open files towards the hard one, as far as the
// system allows, then returns how many descriptors are left under it;
// nothing where there is no such limit (Windows, or an unlimited one).
std::optional<std::uint64_t> raise_open_file_limit() noexcept;

}  // namespace idx2bmp
