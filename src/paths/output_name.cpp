// The output naming rule: the extension replaced by ".bmp".
#include "paths/output_name.h"

#include "platform/code_page.h"

namespace idx2bmp {

std::string output_path_for(const std::string& image_path) {
  std::size_t separator = std::string::npos;
  for (std::size_t i = 0; i < image_path.size(); ++i) {
    char c = image_path[i];
    if (c == '.' || c == '\\' || c == ':' || c == '/') {
      separator = i;
    } else if (is_double_byte_lead(static_cast<unsigned char>(c))) {
      ++i;  // the next byte belongs to this character
    }
  }
  const bool has_extension = separator != std::string::npos && image_path[separator] == '.';
  return (has_extension ? image_path.substr(0, separator) : image_path) + ".bmp";
}

}  // namespace idx2bmp
