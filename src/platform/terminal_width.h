// How wide the terminal is that standard error writes to. Only the batch
// program uses it, to fit its progress line.
#pragma once

#include <cstddef>
#include <optional>

namespace idx2bmp {

// The columns of the terminal (the console window on Windows) on standard
// error, looked up now so that a resize is followed; nothing when standard
// error is no terminal or the terminal does not say.
std::optional<std::size_t> standard_error_columns() noexcept;

}  // namespace idx2bmp
