// The identity query that the walk uses to recognise a directory it is already inside.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_identity.h"
#include "tests/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// The scratch paths are ASCII, so widening them is unit by unit.
std::basic_string<WCHAR> Widened(const std::string &ascii) {
    // Each char becomes one WCHAR of the same value, which gives the same text only because these
    // paths are ASCII.
    return std::basic_string<WCHAR>(ascii.begin(), ascii.end());
}

TEST(FileIdentity, SameObjectHoweverSpeltDifferentObjectsDiffer) {
    ScratchDir dir;
    dir.MakeDir("one/two");
    const std::string one = (dir.Path() / "one").string();
    FileIdentity plain{}, roundabout{}, wide{}, other{};
    ASSERT_TRUE(GetFileIdentityA(one.c_str(), &plain));
    // Going into "two" and back out with ".." reaches the same directory, so this identity must
    // equal the plain one, while "two" itself must differ.
    ASSERT_TRUE(GetFileIdentityA((one + "/two/..").c_str(), &roundabout));
    ASSERT_TRUE(GetFileIdentityW(Widened(one + "/").c_str(), &wide));
    ASSERT_TRUE(GetFileIdentityA((one + "/two").c_str(), &other));
    EXPECT_TRUE(SameFileIdentity(plain, roundabout));
    EXPECT_TRUE(SameFileIdentity(plain, wide));
    EXPECT_FALSE(SameFileIdentity(plain, other));

    FileIdentity none{};
    // A missing path is reported as a failure by both the narrow and the wide query.
    EXPECT_FALSE(GetFileIdentityA((one + "/missing").c_str(), &none));
    EXPECT_FALSE(GetFileIdentityW(Widened(one + "/missing").c_str(), &none));
}

#ifndef _WIN32
TEST(FileIdentity, LinksAreFollowed) {
    ScratchDir dir;
    dir.MakeDir("real");
    // The target "real" is relative, so it resolves inside dir.Path(), next to the link; equal
    // identities then show the query follows the link.
    fs::create_directory_symlink("real", dir.Path() / "link");
    FileIdentity real{}, link{};
    ASSERT_TRUE(GetFileIdentityA((dir.Path() / "real").c_str(), &real));
    ASSERT_TRUE(GetFileIdentityA((dir.Path() / "link").c_str(), &link));
    EXPECT_TRUE(SameFileIdentity(real, link));
}
#endif

}  // namespace
