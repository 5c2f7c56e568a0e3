// The record files that runs append to and merges take, on this system
// (natively, and cross-built under Wine): a file a writer holds is never
// taken, and a writer that meets a taken file writes into a new one by its
// name once the merge has removed the old.
#include "platform/record_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/posix/system_calls.h"
#endif

namespace idx2bmp {
namespace {

TEST(RecordFile, HeldWhileAWriterHasItOpenAndTakenOnlyOnceLetGo) {
  const test::ScratchDirectory dir;
  const std::string path = dir / "0123456789abcdef";
  const NativeFile writer = open_record_file(path);
  ASSERT_NE(writer, kInvalidFile);
  EXPECT_TRUE(append_to_record_file(writer, "one\n"));
  EXPECT_EQ(take_record_file(path), kInvalidFile);
  ASSERT_TRUE(native_close(writer));

  // Appended to, not cut, when opened again.
  const NativeFile again = open_record_file(path);
  ASSERT_NE(again, kInvalidFile);
  EXPECT_TRUE(append_to_record_file(again, "two\n"));
  ASSERT_TRUE(native_close(again));
  EXPECT_EQ(test::read_file(path), "one\ntwo\n");

  const NativeFile taken = take_record_file(path);
  ASSERT_NE(taken, kInvalidFile);
  EXPECT_EQ(take_record_file(path), kInvalidFile);  // a second merge
  char text[16];
  EXPECT_EQ(native_read(taken, text, sizeof text), 8u);
  EXPECT_TRUE(remove_taken_record_file(path, taken));
  EXPECT_FALSE(test::file_exists(path));
  EXPECT_EQ(take_record_file(path), kInvalidFile);        // nothing there
  EXPECT_EQ(take_record_file(dir.path()), kInvalidFile);  // a directory
}

TEST(RecordFile, WriterThatMeetsATakenFileWritesIntoANewOneOnceItIsRemoved) {
  const test::ScratchDirectory dir;
  const std::string path = dir / "0123456789abcdef";
  test::write_file(path, "merged elsewhere\n");
  const NativeFile taken = take_record_file(path);
  ASSERT_NE(taken, kInvalidFile);
  NativeFile writer = kInvalidFile;
  std::thread opening([&] { writer = open_record_file(path); });
  // The writer meets the taken file meanwhile (it waits, or tries again).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(remove_taken_record_file(path, taken));
  opening.join();
  ASSERT_NE(writer, kInvalidFile);
  EXPECT_TRUE(append_to_record_file(writer, "new\n"));
  ASSERT_TRUE(native_close(writer));
  EXPECT_EQ(test::read_file(path), "new\n");
}

#ifndef _WIN32
// A lock as NFS makes it, a byte-range lock of the whole file: a shared one
// only on a file open for reading, an exclusive one on a file open for
// writing.
int nfs_flock(int fd, int operation) {
  const int access = fcntl(fd, F_GETFL) & O_ACCMODE;
  if ((operation & LOCK_EX) != 0 ? access == O_RDONLY : access == O_WRONLY) {
    errno = EBADF;
    return -1;
  }
  return ::flock(fd, operation);
}

TEST(RecordFile, HeldAndTakenWithLocksAsNfsMakesThem) {
  const struct NfsLocks {
    NfsLocks() { system_calls.flock = &nfs_flock; }
    ~NfsLocks() { system_calls.flock = SystemCalls{}.flock; }
  } nfs;
  const test::ScratchDirectory dir;
  const std::string path = dir / "0123456789abcdef";
  const NativeFile writer = open_record_file(path);
  ASSERT_NE(writer, kInvalidFile);
  EXPECT_EQ(take_record_file(path), kInvalidFile);
  ASSERT_TRUE(native_close(writer));
  const NativeFile taken = take_record_file(path);
  ASSERT_NE(taken, kInvalidFile);
  EXPECT_TRUE(remove_taken_record_file(path, taken));
}
#endif

}  // namespace
}  // namespace idx2bmp
