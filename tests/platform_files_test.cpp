// The file services of the platform layer, written against Windows semantics: they pass on
// Windows (under Wine, whose kernel32 is the reference) and on our POSIX layer alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/platform_test_util.h"
#include "tests/scratch_dir.h"
#include "tests/whole_file.h"

namespace fs = std::filesystem;

namespace {


}  // namespace

// Each case opens a path under the scratch directory and must fail with exactly the listed
// last-error code. A missing leaf gives file-not-found, but a missing parent directory gives
// path-not-found, even with CREATE_ALWAYS. A directory opened as a file gives access denied, and
// CREATE_NEW on an existing file gives file-exists.
TEST(PlatformFiles, OpenFailuresReportWindowsCodes) {
    ScratchDir scratch;
    scratch.MakeDir("sub");
    scratch.MakeFile("plain.bin", "x");
    // Each row holds the path relative to the scratch directory, the access and creation
    // disposition passed to Open, and the only last-error code the failure may report.
    struct Case {
        const char *relative;
        DWORD access;
        DWORD creation;
        DWORD error;
    } cases[] = {
        {"missing.bin", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"no_dir/file.bin", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"no_dir/file.bin", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {"sub", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"sub", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
        {"plain.bin", GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.relative);
        // The error is cleared before each open, so a code left by the previous case cannot
        // satisfy the check.
        SetLastError(0);
        HANDLE file = Open(scratch.Path() / c.relative, c.access, FILE_SHARE_READ, c.creation);
        EXPECT_EQ(file, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
        // The handle is closed only if the open unexpectedly succeeded, so a failing case does not
        // leave the file held open for the later cases.
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    // CREATE_ALWAYS under "no_dir" must fail without creating the missing parent directory as a
    // side effect.
    EXPECT_FALSE(fs::exists(scratch.Path() / "no_dir"));
}

TEST(PlatformFiles, CreationDispositionsKeepOrEmptyTheFile) {
    ScratchDir scratch;
    fs::path path = scratch.Path() / "data.bin";

    // Created fresh: no "already exists" note.
    SetLastError(12345);
    // The preset 12345 shows that a successful create writes ERROR_SUCCESS itself rather than
    // leaving the earlier value in place.
    HANDLE file = Open(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    DWORD written = 0;
    // 11 is the length of "hello world" without its terminator, so the file holds exactly 11
    // bytes.
    ASSERT_TRUE(WriteFile(file, "hello world", 11, &written, nullptr));
    EXPECT_EQ(written, 11u);
    ASSERT_TRUE(CloseHandle(file));

    // OPEN_ALWAYS keeps the content and says the file existed.
    file = Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // The high half starts at 99 to show that GetFileSize overwrites it with 0 for a file under 4
    // GiB.
    DWORD high = 99;
    EXPECT_EQ(GetFileSize(file, &high), 11u);
    EXPECT_EQ(high, 0u);
    ASSERT_TRUE(CloseHandle(file));

    // CREATE_ALWAYS empties it and says so.
    file = Open(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Passing nullptr for the high half is accepted when the caller only needs the low half.
    EXPECT_EQ(GetFileSize(file, nullptr), 0u);
    ASSERT_TRUE(CloseHandle(file));

    // OPEN_ALWAYS on a missing file creates it, without the note.
    fs::path fresh = scratch.Path() / "fresh.bin";
    file = Open(fresh, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Expecting ERROR_SUCCESS rather than ERROR_ALREADY_EXISTS is how the test tells a create
    // apart from an open of an existing file.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    ASSERT_TRUE(CloseHandle(file));
    EXPECT_TRUE(fs::exists(fresh));
}

// Reads and writes on one handle share its file pointer, which each transfer advances by the bytes
// moved.
TEST(PlatformFiles, ReadWriteAtTheFilePointer) {
    ScratchDir scratch;
    fs::path path = scratch.MakeFile("data.bin", "0123456789abcdef");
    HANDLE file = Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);

    char buffer[32] = {};
    DWORD got = 0;
    // The first 4-byte read leaves the pointer at 4, and the second leaves it at 8.
    ASSERT_TRUE(ReadFile(file, buffer, 4, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "0123");
    ASSERT_TRUE(ReadFile(file, buffer, 4, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "4567");

    // From 8, a move of +2 relative to the current position gives 10, which SetFilePointer
    // returns. The 32-byte read that follows then gets only the 16 - 10 = 6 remaining bytes.
    EXPECT_EQ(SetFilePointer(file, 2, nullptr, FILE_CURRENT), 10u);
    ASSERT_TRUE(ReadFile(file, buffer, 32, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "abcdef");
    // At the end a synchronous read succeeds with nothing.
    ASSERT_TRUE(ReadFile(file, buffer, 32, &got, nullptr));
    // A count of zero, not a failure, is how the caller learns it has reached the end.
    EXPECT_EQ(got, 0u);

    // Moving -3 from the end of a 16-byte file gives 13. The 4-byte write then overwrites "def"
    // and adds one byte, so the size becomes 13 + 4 = 17.
    EXPECT_EQ(SetFilePointer(file, -3, nullptr, FILE_END), 13u);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "XYZW", 4, &written, nullptr));
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(GetFileSize(file, nullptr), 17u);
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_BEGIN), 0u);
    ASSERT_TRUE(ReadFile(file, buffer, 32, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "0123456789abcXYZW");
    ASSERT_TRUE(CloseHandle(file));

    // Access rights are enforced per handle.
    file = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The handle was opened for reading only, so the write fails even though the file itself is
    // writable.
    EXPECT_FALSE(WriteFile(file, "no", 2, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(CloseHandle(file));
    // Reading the file back shows the refused write changed nothing.
    EXPECT_EQ(ReadWholeFileText(path), "0123456789abcXYZW");
}

TEST(PlatformFiles, SetFilePointerHandles64BitAndRefusesNegative) {
    ScratchDir scratch;
    fs::path path = scratch.MakeFile("data.bin", "abc");
    HANDLE file = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);

    // 5 GiB + 7, beyond the end, through the high half; no data needed to stand there.
    LONG high = 1;
    // A high half of 1 and a low half of 0x40000007 give position 0x140000007, which is 4 GiB + 1
    // GiB + 7. Only the low half is returned, and the high half is written back through the
    // pointer.
    EXPECT_EQ(SetFilePointer(file, 0x40000007, &high, FILE_BEGIN), 0x40000007u);
    EXPECT_EQ(high, 1);
    high = 0;
    // A zero move from the current position only reports the position, and the high half comes
    // back as 1.
    EXPECT_EQ(SetFilePointer(file, 0, &high, FILE_CURRENT), 0x40000007u);
    EXPECT_EQ(high, 1);
    // Back by 4 GiB (high half -1, low half 0).
    high = -1;
    // The high half -1 with a low half of 0 forms the signed 64-bit move -2^32. From 0x140000007
    // this lands at 0x40000007, with a high half of 0.
    EXPECT_EQ(SetFilePointer(file, 0, &high, FILE_CURRENT), 0x40000007u);
    EXPECT_EQ(high, 0);
    high = 1;
    EXPECT_EQ(SetFilePointer(file, 0x40000007, &high, FILE_BEGIN), 0x40000007u);

    // Without the high half, a position beyond 4 GiB comes back as its low half.
    EXPECT_EQ(SetFilePointer(file, 0x20, nullptr, FILE_CURRENT), 0x40000027u);
    high = 0;
    EXPECT_EQ(SetFilePointer(file, 0, &high, FILE_CURRENT), 0x40000027u);
    EXPECT_EQ(high, 1);

    // A position whose low half is all ones is told apart from failure by a cleared error.
    high = 0;
    SetLastError(77);
    // A high half of 0 with a low half of -1 is position 0xFFFFFFFF, which is valid. Its low half
    // equals INVALID_SET_FILE_POINTER, so only the error cleared from its preset 77 shows that the
    // call succeeded.
    EXPECT_EQ(SetFilePointer(file, -1, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(high, 0);

    // Before the start: refused, and the pointer stays where it was.
    EXPECT_EQ(SetFilePointer(file, 1, nullptr, FILE_BEGIN), 1u);
    // 1 - 2 would be -1, so the move is refused with ERROR_NEGATIVE_SEEK.
    EXPECT_EQ(SetFilePointer(file, -2, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    high = -1;
    // A high half of -1 with a low half of 0 from the beginning is -4 GiB, which is refused the
    // same way.
    EXPECT_EQ(SetFilePointer(file, 0, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    char c = 0;
    DWORD got = 0;
    // Reading 'b', the byte at offset 1 of "abc", proves that both refused moves left the pointer
    // at 1.
    ASSERT_TRUE(ReadFile(file, &c, 1, &got, nullptr));
    EXPECT_EQ(c, 'b');
    ASSERT_TRUE(CloseHandle(file));
}

TEST(PlatformFiles, SizeBeyondFourGigabytesHasAHighHalf) {
    ScratchDir scratch;
    fs::path path = scratch.Path() / "sparse.bin";
    HANDLE file = Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LONG high = 1;
    // Writing one byte at 5 GiB + 7 makes the size 0x140000008 without writing anything before it.
    ASSERT_EQ(SetFilePointer(file, 0x40000007, &high, FILE_BEGIN), 0x40000007u);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "z", 1, &written, nullptr));  // the file stays sparse
    DWORD sizeHigh = 0;
    // GetFileSize returns the low half 0x40000008 and puts the high half 1 in sizeHigh.
    EXPECT_EQ(GetFileSize(file, &sizeHigh), 0x40000008u);
    EXPECT_EQ(sizeHigh, 1u);
    ASSERT_TRUE(CloseHandle(file));
}

// The times of an open file in 100-ns units since 1601, as the run time's stat tells them in
// seconds since 1970; a write through any handle moves the last write and the last change.
TEST(PlatformFiles, BasicInformationOfAnOpenFile) {
    ScratchDir scratch;
    fs::path path = scratch.MakeFile("timed.bin", "0123456789");
    // The handle shares writing, so the writing handle opened below can coexist with it.
    HANDLE file = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILE_BASIC_INFO before;
    ASSERT_TRUE(GetFileInformationByHandleEx(file, FileBasicInfo, &before, sizeof before));
    struct _stat64 status;
    ASSERT_EQ(_stat64(path.string().c_str(), &status), 0);
    // The 100-ns units in a second, and the seconds between the two epochs.
    constexpr int64_t kUnitsPerSecond = 10000000, kSeconds1601To1970 = 11644473600;
    // Integer division truncates to whole seconds, to compare with st_mtime. For example, a
    // LastWriteTime of 116444736000000000 gives 11644473600 - 11644473600 = 0, the 1970 epoch.
    EXPECT_EQ(before.LastWriteTime.QuadPart / kUnitsPerSecond - kSeconds1601To1970,
              (int64_t)status.st_mtime);
    // A plain file must not carry the directory attribute bit.
    EXPECT_EQ(before.FileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);

    // Rewritten in place through another handle, until the clock has moved on.
    HANDLE writer = Open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // Starting equal to before ensures the loop runs at least once.
    FILE_BASIC_INFO after = before;
    // The bound of 1000 tries means a timestamp that never moves ends in a failed EXPECT_GT below
    // rather than an endless loop.
    for (int i = 0; i < 1000 && after.LastWriteTime.QuadPart == before.LastWriteTime.QuadPart;
         ++i) {
        DWORD written = 0;
        // Rewinding each time keeps every write on the first three bytes, so the file stays 10
        // bytes long.
        ASSERT_NE(SetFilePointer(writer, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
        ASSERT_TRUE(WriteFile(writer, "abc", 3, &written, nullptr));
        // The times are read through the reading handle, not the writer, so the change must be
        // visible across handles.
        ASSERT_TRUE(GetFileInformationByHandleEx(file, FileBasicInfo, &after, sizeof after));
    }
    EXPECT_GT(after.LastWriteTime.QuadPart, before.LastWriteTime.QuadPart);
    EXPECT_GT(after.ChangeTime.QuadPart, before.ChangeTime.QuadPart);
    ASSERT_TRUE(CloseHandle(writer));

    // A record too small for the answer is refused.
    EXPECT_FALSE(GetFileInformationByHandleEx(file, FileBasicInfo, &after, sizeof after - 8));
    EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
    ASSERT_TRUE(CloseHandle(file));
}

TEST(PlatformFiles, WideOpenOfANonAsciiName) {
    ScratchDir scratch;
    // The name holds U+00E9 and U+266B, which are outside ASCII, and is joined to the scratch path
    // with a "/" separator.
    std::u16string wide = scratch.Path().u16string() + u"/caf\u00e9 \u266b.mp3";
    // The char16_t buffer is passed as LPCWSTR, so the wide entry point receives the name as
    // 16-bit code units.
    HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), GENERIC_WRITE,
                              FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    // The last-error code is added to the failure message to show why the create failed.
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "wide", 4, &written, nullptr));
    ASSERT_TRUE(CloseHandle(file));
    // Reading the file back by its UTF-8 name proves the wide name was stored as the same
    // characters.
    EXPECT_EQ(ReadWholeFileText(scratch.Path() / fs::u8path(u8"caf\u00e9 \u266b.mp3")), "wide");
}

TEST(PlatformFiles, ClosedAndForeignHandlesAreRefused) {
    // The event is manual-reset, starts unsignalled and has no name; it serves only as a handle
    // that is not a file.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    DWORD got = 0;
    char c;
    // An event is no file.
    EXPECT_FALSE(ReadFile(event, &c, 1, &got, nullptr));
    // A read through a handle of another kind fails with ERROR_INVALID_HANDLE.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseHandle(event));
    // INVALID_HANDLE_VALUE is refused with the INVALID_FILE_SIZE sentinel.
    EXPECT_EQ(GetFileSize(INVALID_HANDLE_VALUE, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Share modes, as the reader and the writer use them: every open shares reading; the question is
// who writes and who lets others write.
TEST(PlatformFiles, ShareModesBetweenHandles) {
    const DWORD rw = GENERIC_READ | GENERIC_WRITE;
    const DWORD shareRead = FILE_SHARE_READ;
    const DWORD shareBoth = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // The second open succeeds only if the first handle's share mode admits the second's access,
    // and the second's share mode admits the first's access. For example, "reader refusing writers
    // meets writer" fails because the new reader shares only reads while the existing handle
    // writes.
    struct Case {
        const char *what;
        DWORD firstAccess, firstShare, secondAccess, secondShare;
        bool secondOpens;
    } cases[] = {
        {"two readers", GENERIC_READ, shareRead, GENERIC_READ, shareRead, true},
        {"writer meets reader refusing writers", GENERIC_READ, shareRead, GENERIC_WRITE, shareBoth,
         false},
        {"writer meets reader sharing writes", GENERIC_READ, shareBoth, rw, shareBoth, true},
        {"reader refusing writers meets writer", rw, shareRead, GENERIC_READ, shareRead, false},
        {"reader sharing writes meets writer", rw, shareRead, GENERIC_READ, shareBoth, true},
        {"second writer, both sharing", rw, shareBoth, rw, shareBoth, true},
        {"second writer refusing writers", rw, shareBoth, rw, shareRead, false},
        {"second writer meets exclusive writer", rw, shareRead, rw, shareBoth, false},
    };
    ScratchDir scratch;
    fs::path path = scratch.MakeFile("shared.bin", "content");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE first = Open(path, c.firstAccess, c.firstShare, OPEN_EXISTING);
        // An ASSERT here stops the whole test, since the remaining cases depend on opening the
        // file.
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        HANDLE second = Open(path, c.secondAccess, c.secondShare, OPEN_EXISTING);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens);
        if (second == INVALID_HANDLE_VALUE) {
            // A refused open must report ERROR_SHARING_VIOLATION rather than any other code.
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        } else {
            CloseHandle(second);
        }
        CloseHandle(first);
        // Once the first handle is gone, nothing stands in the way.
        second = Open(path, c.secondAccess, c.secondShare, OPEN_EXISTING);
        EXPECT_NE(second, INVALID_HANDLE_VALUE);
        if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
    }
}

// Writers that share writing get along with each other, and each of them keeps turning away the
// opens that refuse writers for as long as it is open, whichever of them came first.
TEST(PlatformFiles, EveryWriterSharingWritesIsSeen) {
    const DWORD rw = GENERIC_READ | GENERIC_WRITE;
    const DWORD shareBoth = FILE_SHARE_READ | FILE_SHARE_WRITE;
    ScratchDir scratch;
    fs::path path = scratch.MakeFile("shared.bin", "content");
    // All three writers share reading and writing, so each admits the others.
    HANDLE writers[3];
    for (HANDLE &writer : writers) {
        writer = Open(path, rw, shareBoth, OPEN_EXISTING);
        ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    }
    // Before each close, an open that shares only reads must still be refused. With closed = 2,
    // only writers[2] is left, and it alone must still turn the open away.
    for (int closed = 0; closed < 3; ++closed) {
        SCOPED_TRACE(testing::Message() << closed << " of the writers closed");
        // Both a pure reader and a read-write open refuse writers, so both must fail while any
        // writer remains.
        for (DWORD access : {DWORD(GENERIC_READ), rw}) {
            HANDLE refusing = Open(path, access, FILE_SHARE_READ, OPEN_EXISTING);
            EXPECT_EQ(refusing, INVALID_HANDLE_VALUE);
            if (refusing != INVALID_HANDLE_VALUE) CloseHandle(refusing);
        }
        CloseHandle(writers[closed]);
    }
    // Once all three writers are closed, the same open that shares only reads succeeds.
    HANDLE reader = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
}

TEST(PlatformFiles, RefusedCreateAlwaysLeavesTheFileAlone) {
    ScratchDir scratch;
    fs::path path = scratch.Path() / "index.bin";
    HANDLE first = Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(first, "first writer", 12, &written, nullptr));

    // The second open is refused because the first handle does not share writing. The refusal must
    // come before any truncation, which is why the size is still 12.
    HANDLE second = Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    EXPECT_EQ(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(GetFileSize(first, nullptr), 12u);
    ASSERT_TRUE(CloseHandle(first));
    EXPECT_EQ(ReadWholeFileText(path), "first writer");
}

TEST(PlatformFiles, ReadOnlyMappingOfTheWholeFile) {
    ScratchDir scratch;
    std::string content(70000, '\0');
    // Each byte is i * 31 + 7 truncated to a char (i = 9 gives 286, stored as 30), so a view at
    // the wrong offset fails the memcmp.
    for (size_t i = 0; i < content.size(); i++) content[i] = static_cast<char>(i * 31 + 7);
    fs::path path = scratch.MakeFile("mapped.bin", content);
    HANDLE file = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // A maximum size of 0 in both halves makes the mapping cover the file's current size, 70000
    // bytes.
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    // The mapping keeps the file: the handle may go first.
    ASSERT_TRUE(CloseHandle(file));
    // The view is mapped after the file handle is closed, so the mapping alone must keep the file
    // reachable.
    const void *view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, content.size());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(memcmp(view, content.data(), content.size()), 0);
    // The offset 65536 is a multiple of the 64 KiB allocation granularity that Windows requires of
    // view offsets. A length of 0 maps to the end of the file, which is 70000 - 65536 = 4464
    // bytes.
    const void *tail = MapViewOfFile(mapping, FILE_MAP_READ, 0, 65536, 0);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(memcmp(tail, content.data() + 65536, content.size() - 65536), 0);
    // A view larger than the file is not granted.
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, content.size() + 100000), nullptr);
    EXPECT_TRUE(UnmapViewOfFile(tail));
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(CloseHandle(mapping));

    // An empty file cannot be mapped whole.
    fs::path empty = scratch.MakeFile("empty.bin");
    file = Open(empty, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // A size of zero in both halves asks for the whole file, which for an empty file is nothing,
    // so the mapping fails with ERROR_FILE_INVALID.
    EXPECT_EQ(CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_INVALID);
    ASSERT_TRUE(CloseHandle(file));
}

TEST(PlatformFiles, ManualResetEvents) {
    // The second argument makes the event manual-reset and the third makes it start signalled.
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);
    // Signalled stays signalled across waits until reset.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // An INFINITE wait returns at once because the event is still signalled after the first wait.
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    // With nothing to set the event, the 20 ms wait ends in WAIT_TIMEOUT.
    EXPECT_EQ(WaitForSingleObject(event, 20), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 20), WAIT_OBJECT_0);
    ASSERT_TRUE(CloseHandle(event));

    // An auto-reset event that starts signalled is consumed by the first successful wait, so the
    // second zero-timeout wait times out.
    HANDLE autoReset = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(autoReset, nullptr);
    EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(CloseHandle(autoReset));
}
