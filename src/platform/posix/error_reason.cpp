// Reasons of failed calls on POSIX systems, from errno.
#include "platform/error_reason.h"

#include <cerrno>

namespace idx2bmp {
namespace {

// No system's errno: set only by set_last_error_is_input.
constexpr int kIsInput = 0x20000001;

}  // namespace

const char* last_error_reason() noexcept {
  switch (errno) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP: return "no such file";
    case EACCES:
    case EPERM: return "permission denied";
    case EISDIR: return "is a directory";
    case EWOULDBLOCK:  // a lock held elsewhere (EAGAIN on Linux too)
    case EBUSY:
    case ETXTBSY: return kHeldElsewhere;
    case ENOSPC:
    case EDQUOT: return "no space left";
    case EROFS: return "read-only file system";
    case ENAMETOOLONG: return "name too long";
    case EMFILE:
    case ENFILE: return "too many open files";
    case ENOMEM: return "out of memory";
    case EIO: return "input/output error";
    case EFBIG: return "file too large";
    case ENXIO:
    case EPIPE: return "no reader";
    case EEXIST: return "file exists";
    case EINTR: return "interrupted";
    case kIsInput: return "is the image itself";
    default: return "system error";
  }
}

void set_last_error_is_input() noexcept { errno = kIsInput; }

void set_last_error_is_directory() noexcept { errno = EISDIR; }

}  // namespace idx2bmp
