// How an input file is held while it is open.
#pragma once

namespace idx2bmp {

// Alone, against every other open, or shared with other readers but no
// writer.
enum class Hold { exclusive, shared_read };

}  // namespace idx2bmp
