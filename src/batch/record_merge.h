// The rule by which the palette record's files are merged into one: no
// output is looked at, only the lines.
#pragma once

#include <string_view>
#include <vector>

namespace idx2bmp::batch {

// The lines (each without its newline) that a merged record keeps: for each
// recorded name, as the line holds it, only the lines with that name's
// newest modification time (seconds, then nanoseconds), ties all kept (two
// palettes may both make an output's bytes); no line twice; none that is
// not an entry (a line cut short by a crash). Sound without a look at any
// output: a conversion always gives its output a new file and a new time,
// so an older entry of the same name can never match it again. In the
// order of the names, then of the lines; the views are into lines'.
std::vector<std::string_view> merged_record_lines(const std::vector<std::string_view>& lines);

}  // namespace idx2bmp::batch
