// File identities on Windows: the volume serial number and the file index
// that GetFileInformationByHandle reports.
#include "platform/file_identity.h"

#include <io.h>
#include <windows.h>

namespace idx2bmp {
namespace {

std::optional<FileIdentity> identity_of(HANDLE handle) noexcept {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) return std::nullopt;
  return FileIdentity{information.dwVolumeSerialNumber,
                      std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow};
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::string& path) noexcept {
  if (path.empty()) return std::nullopt;
  // No access asked: the look passes files other processes hold unshared.
  // FILE_FLAG_BACKUP_SEMANTICS opens a directory too.
  HANDLE handle =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FileIdentity> identity = identity_of(handle);
  CloseHandle(handle);
  return identity;
}

std::optional<FileStatus> file_status(const std::string& path) noexcept {
  if (path.empty()) return std::nullopt;
  HANDLE handle =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information;
  const bool known = GetFileInformationByHandle(handle, &information) != 0;
  CloseHandle(handle);
  if (!known || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  // In 100 ns units, as the system keeps it.
  const auto ticks =
      static_cast<std::int64_t>(std::uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32 |
                                information.ftLastWriteTime.dwLowDateTime);
  return FileStatus{
      FileIdentity{information.dwVolumeSerialNumber,
                   std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow},
      std::uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow,
      FileTime{ticks / 10000000, ticks % 10000000 * 100}};
}

std::optional<FileIdentity> standard_input_identity() noexcept {
  // The C run-time's descriptor 0, which the list is read from.
  const auto input = reinterpret_cast<HANDLE>(_get_osfhandle(0));
  if (input == INVALID_HANDLE_VALUE || GetFileType(input) != FILE_TYPE_DISK) {
    return std::nullopt;
  }
  return identity_of(input);
}

}  // namespace idx2bmp
