// POSIX paths are plain bytes: no byte hides inside another character.
#include "platform/code_page.h"

namespace idx2bmp {

bool is_double_byte_lead(unsigned char) noexcept { return false; }

}  // namespace idx2bmp
