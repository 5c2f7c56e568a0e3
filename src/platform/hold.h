// How a file is held while it is open: the sharing the system grants.
#pragma once

namespace idx2bmp {

// Alone, against every other open, or shared with other readers but no
// writer.
enum class Hold { exclusive, shared_read };

}  // namespace idx2bmp
