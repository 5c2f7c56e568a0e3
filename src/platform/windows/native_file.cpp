// File calls on Windows. Share mode 0 holds a file exclusively, against this
// process and every other; FILE_SHARE_READ lets other readers in.
#include "platform/native_file.h"

#include <windows.h>

#include <cstdint>
#include <utility>

#include "platform/error_reason.h"
#include "platform/windows/system_calls.h"

namespace idx2bmp {
namespace {

// ReadFile and WriteFile count in a DWORD; ask for well below 4 GiB at once.
constexpr std::size_t kLargestRequest = 1u << 30;

HANDLE handle_of(NativeFile file) noexcept { return reinterpret_cast<HANDLE>(file); }

NativeFile native_of(HANDLE handle) noexcept {
  return handle == INVALID_HANDLE_VALUE ? kInvalidFile : reinterpret_cast<NativeFile>(handle);
}

bool is_directory(HANDLE handle) noexcept {
  BY_HANDLE_FILE_INFORMATION information;
  return !system_calls.GetFileInformationByHandle(handle, &information) ||
         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Whether both handles are one file: the same volume and file index.
bool is_file_of(HANDLE handle, NativeFile other) noexcept {
  BY_HANDLE_FILE_INFORMATION mine, theirs;
  return other != kInvalidFile && system_calls.GetFileInformationByHandle(handle, &mine) &&
         system_calls.GetFileInformationByHandle(handle_of(other), &theirs) &&
         mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
         mine.nFileIndexHigh == theirs.nFileIndexHigh && mine.nFileIndexLow == theirs.nFileIndexLow;
}

// Whether path names other's file, looked at with no access to its data,
// which no share mode refuses.
bool names_file_of(const std::string& path, NativeFile other) noexcept {
  HANDLE handle = system_calls.CreateFileA(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool same = is_file_of(handle, other);
  system_calls.CloseHandle(handle);
  return same;
}

// Windows refuses to open a directory as a file with "access denied":
// said as what it is.
NativeFile refused(const std::string& path) noexcept {
  if (GetLastError() == ERROR_ACCESS_DENIED) {
    const DWORD attributes = system_calls.GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      set_last_error_is_directory();
    else
      SetLastError(ERROR_ACCESS_DENIED);
  }
  return kInvalidFile;
}

// Closes a file found unfit, then sets the reason.
NativeFile unfit(HANDLE handle, void (*set_reason)() noexcept) noexcept {
  system_calls.CloseHandle(handle);
  set_reason();
  return kInvalidFile;
}

// Marks the file to go when its last handle closes, or unmarks it.
bool mark_for_deletion(HANDLE handle, bool deleted) noexcept {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(deleted)};
  return system_calls.SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                                 sizeof disposition) != FALSE;
}

}  // namespace

NativeFile native_open_for_reading(const std::string& path, Hold hold) noexcept {
  if (path.empty()) return kInvalidFile;
  const DWORD share = hold == Hold::shared_read ? FILE_SHARE_READ : 0;
  HANDLE handle = system_calls.CreateFileA(path.c_str(), GENERIC_READ, share, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return refused(path);
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open; make sure.
  if (GetFileType(handle) == FILE_TYPE_DISK && is_directory(handle))
    return unfit(handle, set_last_error_is_directory);
  return native_of(handle);
}

NativeFile native_create(const std::string& path, NativeFile must_differ_from) noexcept {
  if (path.empty()) return kInvalidFile;
  // OPEN_ALWAYS rather than CREATE_ALWAYS: the file is cut only once it is
  // held, so a create refused by a sharing violation leaves it as it was.
  HANDLE handle = system_calls.CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return refused(path);
  if (is_file_of(handle, must_differ_from)) return unfit(handle, set_last_error_is_input);
  // Devices such as NUL have no length to cut.
  if (GetFileType(handle) == FILE_TYPE_DISK && !system_calls.SetEndOfFile(handle)) {
    const DWORD reason = GetLastError();
    system_calls.CloseHandle(handle);
    SetLastError(reason);
    return kInvalidFile;
  }
  return native_of(handle);
}

NativeFile native_hold_existing(const std::string& path, NativeFile must_differ_from,
                                ExistingOutput& found) noexcept {
  found = ExistingOutput::refused;
  if (path.empty()) return kInvalidFile;
  // Share mode 0, as the in-place create asks: refused when it is open
  // anywhere else, and, once held, open nowhere else until it is replaced.
  HANDLE handle = system_calls.CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) found = ExistingOutput::none;
    // The image's own hold is never let go, so that file is refused.
    if (error == ERROR_SHARING_VIOLATION && !names_file_of(path, must_differ_from))
      found = ExistingOutput::held;
    SetLastError(error);  // the look at its identity leaves its own
    return refused(path);
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    system_calls.CloseHandle(handle);
    found = ExistingOutput::other;
    return kInvalidFile;
  }
  if (is_directory(handle)) return unfit(handle, set_last_error_is_directory);
  if (is_file_of(handle, must_differ_from)) return unfit(handle, set_last_error_is_input);
  found = ExistingOutput::regular;
  return native_of(handle);
}

NativeFile native_create_new(const std::string& path, NativeFile /*like: no modes here*/) noexcept {
  if (path.empty()) return kInvalidFile;
  // Shared for deletion alone, so that it can be moved over the output while
  // this process holds it open; no one else can open it to read or write.
  const HANDLE handle = system_calls.CreateFileA(
      path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return kInvalidFile;
  if (!mark_for_deletion(handle, true)) {
    system_calls.CloseHandle(handle);
    system_calls.DeleteFileA(path.c_str());
    return kInvalidFile;
  }
  return native_of(handle);
}

// Windows has no unnamed files: outputs take the named temporary file.
NativeFile native_create_unnamed_beside(const std::string& /*path*/, NativeFile /*like*/) noexcept {
  return kInvalidFile;
}

bool native_keep_on_close(NativeFile file) noexcept {
  return mark_for_deletion(handle_of(file), false);
}

bool native_close_holding(NativeFile& file) noexcept {
  HANDLE second;
  const HANDLE process = GetCurrentProcess();
  if (!DuplicateHandle(process, handle_of(file), process, &second, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return true;
  }
  const bool kept = native_close(file);
  file = native_of(second);
  if (!kept) native_close(std::exchange(file, kInvalidFile));
  return kept;
}

bool native_name(NativeFile /*file*/, const std::string& /*path*/) noexcept { return false; }

bool native_flush(NativeFile file) noexcept {
  return system_calls.FlushFileBuffers(handle_of(file)) != FALSE;
}

bool native_replace(const std::string& from, const std::string& path, NativeFile existing,
                    bool durable) noexcept {
  // Held until now; an open file cannot be moved over. A process that
  // opens it in the moment between is refused by the move, and the old
  // file stays.
  if (existing != kInvalidFile) system_calls.CloseHandle(handle_of(existing));
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
  return system_calls.MoveFileExA(from.c_str(), path.c_str(), flags) != FALSE;
}

bool native_replace_refused_for_an_open(const std::string& path) noexcept {
  // A move over a file open elsewhere is refused as a sharing violation or,
  // under Wine, as access denied; the file itself then still opens for
  // writing, or is held. Only a refusal that the file's own access gives
  // (read-only, say) is for good.
  const DWORD error = GetLastError();
  if (error == ERROR_SHARING_VIOLATION) return true;
  if (error != ERROR_ACCESS_DENIED) return false;
  HANDLE handle = system_calls.CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  system_calls.CloseHandle(handle);
  return true;
}

bool native_flush_directory_of(const std::string& /*path: the move wrote through*/) noexcept {
  return true;
}

bool native_remove(const std::string& path) noexcept {
  return system_calls.DeleteFileA(path.c_str()) != FALSE;
}

std::size_t native_read(
    NativeFile file, void* destination, std::size_t count,
    const std::atomic<bool>* /*give_up: a cancelled read fails anyway*/) noexcept {
  if (count > kLargestRequest) count = kLargestRequest;
  DWORD got = 0;
  if (!system_calls.ReadFile(handle_of(file), destination, static_cast<DWORD>(count), &got,
                             nullptr))
    return 0;
  return got;
}

std::size_t native_read_at(NativeFile file, std::uint64_t position, void* destination,
                           std::size_t count) noexcept {
  if (position > static_cast<std::uint64_t>(INT64_MAX)) return 0;
  // A pipe or a console would read in sequence, whatever the offset.
  if (GetFileType(handle_of(file)) != FILE_TYPE_DISK) return 0;
  if (count > kLargestRequest) count = kLargestRequest;
  // A read at an offset moves the file pointer of a synchronous handle:
  // put it back, so sequential reads go on where they were.
  const LARGE_INTEGER zero{};
  LARGE_INTEGER current;
  if (!system_calls.SetFilePointerEx(handle_of(file), zero, &current, FILE_CURRENT)) return 0;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(position);
  at.OffsetHigh = static_cast<DWORD>(position >> 32);
  DWORD got = 0;
  if (!system_calls.ReadFile(handle_of(file), destination, static_cast<DWORD>(count), &got, &at))
    got = 0;
  system_calls.SetFilePointerEx(handle_of(file), current, nullptr, FILE_BEGIN);
  return got;
}

std::optional<std::uint64_t> native_length(NativeFile file) noexcept {
  LARGE_INTEGER size;
  if (GetFileType(handle_of(file)) != FILE_TYPE_DISK ||
      !system_calls.GetFileSizeEx(handle_of(file), &size)) {
    return {};
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

bool native_seek(NativeFile file, std::uint64_t position) noexcept {
  // A pipe or a console has no position, though SetFilePointerEx may not say so.
  if (GetFileType(handle_of(file)) != FILE_TYPE_DISK) return false;
  if (position > static_cast<std::uint64_t>(INT64_MAX)) return false;
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(position);
  return system_calls.SetFilePointerEx(handle_of(file), distance, nullptr, FILE_BEGIN) != FALSE;
}

std::size_t native_write(NativeFile file, const void* data, std::size_t count) noexcept {
  if (count > kLargestRequest) count = kLargestRequest;
  DWORD stored = 0;
  if (!system_calls.WriteFile(handle_of(file), data, static_cast<DWORD>(count), &stored, nullptr))
    return 0;
  return stored;
}

bool native_close(NativeFile file) noexcept {
  return system_calls.CloseHandle(handle_of(file)) != FALSE;
}

}  // namespace idx2bmp
