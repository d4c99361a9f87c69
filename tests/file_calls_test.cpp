// The system calls that the reader and the writer share. Each has one way to tell a failure from
// a result whose low half looks like one (a size or an offset of the form 0x...FFFFFFFF), and an
// error left behind by an earlier call is no failure. The files are sparse: the writer seeks past
// their end, so they cost no disk space.
#include "fileio/file_calls.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fileio/file_reader.h"
#include "fileio/file_writer.h"
#include "platform/platform.h"
#include "tests/scratch_dir.h"

namespace {

// A file of `size` zero bytes, made by seeking the writer past the end.
void MakeFileOfSize(const std::string &path, int64_t size) {
    FileWriter writer(path.c_str(), WriteMode::Sync, 0, 0, 0, false, false);
    ASSERT_TRUE(writer.IsOpen());
    ASSERT_FALSE(writer.Seek(size - 1));
    ASSERT_EQ(writer.Write("", 1), 1);
}

HANDLE OpenForReading(const std::string &path) {
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

int64_t FilePointer(HANDLE handle) {
    LONG high = 0;
    const DWORD low = SetFilePointer(handle, 0, &high, FILE_CURRENT);
    return (int64_t)(((uint64_t)(uint32_t)high << 32) | low);
}

// The reader and the writer used to ask for the size each in its own way, and disagreed on what
// a failed answer was. Both now report the same size for the same file, whatever error an
// earlier call left behind.
TEST(FileCalls, ReaderAndWriterAgreeOnSizesThatLookLikeFailures) {
    ScratchDir dir;
    const std::string path = (dir.Path() / "sized.bin").u8string();
    for (int64_t size : {(int64_t)1, (int64_t)0xFFFFFFFF, (int64_t)0x100000000,
                         (int64_t)0x1FFFFFFFF}) {
        SCOPED_TRACE(size);
        MakeFileOfSize(path, size);
        HANDLE handle = OpenForReading(path);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        int64_t queried = -1;
        SetLastError(ERROR_ACCESS_DENIED);
        EXPECT_TRUE(QueryFileSize(handle, &queried));
        EXPECT_EQ(queried, size);
        CloseHandle(handle);

        {
            SetLastError(ERROR_ACCESS_DENIED);
            FileReader reader(path.c_str(), ReadMode::Sync, 8192, 1, kNoMemoryHold);
            ASSERT_TRUE(reader.IsOpen());
            EXPECT_EQ(reader.GetSize(), size);
        }
        for (WriteMode mode : {WriteMode::Sync, WriteMode::Async}) {
            SetLastError(ERROR_ACCESS_DENIED);
            FileWriter appending(path.c_str(), mode, 4096, 1, 1, true, false);
            ASSERT_TRUE(appending.IsOpen());
            EXPECT_EQ(appending.position, size);
            EXPECT_EQ(appending.GetSize(), size);
        }
    }
}

TEST(FileCalls, FailuresAreReportedAndLeaveTheSizeAlone) {
    int64_t size = 77;
    EXPECT_FALSE(QueryFileSize(INVALID_HANDLE_VALUE, &size));
    EXPECT_EQ(size, 77);
    EXPECT_FALSE(MoveFilePointer(INVALID_HANDLE_VALUE, 0));

    ScratchDir dir;
    const std::string path = (dir.Path() / "file.bin").u8string();
    MakeFileOfSize(path, 100);
    HANDLE handle = OpenForReading(path);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(MoveFilePointer(handle, 40));
    EXPECT_FALSE(MoveFilePointer(handle, -5));
    EXPECT_EQ(FilePointer(handle), 40);  // a refused move leaves the pointer where it was
    // Past the end is not a failure; nor is a low half equal to INVALID_SET_FILE_POINTER.
    for (int64_t offset : {(int64_t)0, (int64_t)1000, (int64_t)0xFFFFFFFF, (int64_t)0x1FFFFFFFF}) {
        SCOPED_TRACE(offset);
        SetLastError(ERROR_ACCESS_DENIED);
        EXPECT_TRUE(MoveFilePointer(handle, offset));
        EXPECT_EQ(FilePointer(handle), offset);
    }
    CloseHandle(handle);
}

// Offsets beyond 32 bits, split into overlapped records by the writer's blocks and the reader's
// read-ahead, and moved to with the file pointer by the synchronous modes: every mode of each
// puts and finds the bytes in the same places.
TEST(FileCalls, OffsetsBeyondFourGibibytesReachTheSamePlaceInEveryMode) {
    ScratchDir dir;
    const std::string path = (dir.Path() / "far.bin").u8string();
    const int64_t kFar[] = {0xFFFFFFFF, 0x100001234};
    for (WriteMode writeMode : {WriteMode::Sync, WriteMode::Async, WriteMode::AsyncWriteThrough,
                                WriteMode::AsyncUnbuffered}) {
        SCOPED_TRACE(testing::Message() << "write mode " << static_cast<int>(writeMode));
        {
            FileWriter writer(path.c_str(), writeMode, 8192, 2, 2, false, false);
            ASSERT_TRUE(writer.IsOpen());
            for (int64_t offset : kFar) {
                ASSERT_FALSE(writer.Seek(offset));
                const char byte = (char)('A' + (offset & 15));
                ASSERT_EQ(writer.Write(&byte, 1), 1);
            }
        }
        // The unbuffered mode writes whole sectors.
        const int64_t end = writeMode == WriteMode::AsyncUnbuffered ? 0x100002000 : 0x100001235;
        for (ReadMode readMode : {ReadMode::SyncUnbuffered, ReadMode::Sync,
                                  ReadMode::ReadAheadUnbuffered, ReadMode::ReadAhead}) {
            SCOPED_TRACE(testing::Message() << "read mode " << static_cast<int>(readMode));
            FileReader reader(path.c_str(), readMode, 8192, 2, kNoMemoryHold);
            ASSERT_TRUE(reader.IsOpen());
            EXPECT_EQ(reader.GetSize(), end);
            for (int64_t offset : kFar) {
                EXPECT_FALSE(reader.Seek(offset));
                char byte = 0;
                ASSERT_EQ(reader.Read(&byte, 1), 1);
                EXPECT_EQ(byte, (char)('A' + (offset & 15)));
            }
        }
    }
}

}  // namespace
