// The Win32 calls whose failures the platform layer acts on, gathered in one
// table so that a test can put a call of its own in front of any of them
// in-process (a write that fails, a refused move, a directory that cannot
// be read to its end), which no input can make the system do.
#pragma once

#include <windows.h>

namespace idx2bmp {

struct SystemCalls {
  decltype(&::CreateFileA) CreateFileA = &::CreateFileA;
  decltype(&::CloseHandle) CloseHandle = &::CloseHandle;
  decltype(&::ReadFile) ReadFile = &::ReadFile;
  decltype(&::WriteFile) WriteFile = &::WriteFile;
  decltype(&::SetFilePointerEx) SetFilePointerEx = &::SetFilePointerEx;
  decltype(&::GetFileSizeEx) GetFileSizeEx = &::GetFileSizeEx;
  decltype(&::GetFileInformationByHandle) GetFileInformationByHandle =
      &::GetFileInformationByHandle;
  decltype(&::SetEndOfFile) SetEndOfFile = &::SetEndOfFile;
  decltype(&::FlushFileBuffers) FlushFileBuffers = &::FlushFileBuffers;
  decltype(&::MoveFileExA) MoveFileExA = &::MoveFileExA;
  decltype(&::DeleteFileA) DeleteFileA = &::DeleteFileA;
  decltype(&::SetFileInformationByHandle) SetFileInformationByHandle =
      &::SetFileInformationByHandle;
  decltype(&::GetFileAttributesA) GetFileAttributesA = &::GetFileAttributesA;
  decltype(&::CreateDirectoryA) CreateDirectoryA = &::CreateDirectoryA;
  decltype(&::FindFirstFileA) FindFirstFileA = &::FindFirstFileA;
  decltype(&::FindNextFileA) FindNextFileA = &::FindNextFileA;
  // Called before each thread start (the standard library makes the
  // system's call): it does nothing, and a test points it at a call that
  // throws what a refusing system throws, to refuse starts in-process.
  void (*before_thread_start)() = [] {};
};

// The system's own calls. Only a test changes them, and only while nothing
// runs that makes them.
inline constinit SystemCalls system_calls{};

}  // namespace idx2bmp
