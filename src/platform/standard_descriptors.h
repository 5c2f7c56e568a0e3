// The standard streams made sure to be open before the program opens any
// file of its own.
#pragma once

namespace idx2bmp {

struct ClosedAtStart {
  bool standard_input = false;
};

// Puts the null device on each of standard input, output and error that the
// caller left closed. Otherwise the system would hand their numbers to the
// next files opened, and the reports, the progress line and a list read from
// standard input would go to, or come from, an image or a bitmap. Called
// first, before anything opens a file. Says whether standard input was
// closed: it then reads as empty, which a list must not be taken for.
ClosedAtStart open_closed_standard_streams() noexcept;

}  // namespace idx2bmp
