// Tests of the share lookup of libfileindex.so: which share a full path lies
// in, and that the outputs never keep what the caller had in them.
#include "fileindex/share_path.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <stdexcept>
#include <string>

#include "testenv/named_row.h"

namespace {

using vakotrovik::fileindex::GetShareNamePathByFullPath;
using namespace std::string_literals;

// The row's name goes to the base, the first element of the aggregate, so the literals below list
// it before the three fields in order. Empty `share` and `path` together mean that the full path
// lies in no share.
struct LookupCase : testenv::NamedRow<LookupCase> {
  std::string fullPath;
  std::string share;
  std::string path;
};

class ShareLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ShareLookupTest, GivesTheShareOrNone) {
  // Both outputs start with text no row expects, so a lookup that returned without writing them
  // would fail even the rows that expect empty strings.
  const LookupCase& c = GetParam();
  std::string name = "stale name";
  std::string path = "stale path";
  GetShareNamePathByFullPath(name, path, c.fullPath);
  EXPECT_EQ(name, c.share);
  EXPECT_EQ(path, c.path);
}

// The lookup works on the text alone: "/volume1/music/../video" gives "music", since ".." after
// the share is not resolved. As the share component itself, "." and ".." give no share, while
// "..." and ".a" are ordinary names. An extra slash matters only up to the share:
// "/volume1//music" has an empty component there and gives none, "/volume1/music//a" still gives
// "music".
INSTANTIATE_TEST_SUITE_P(
    Paths, ShareLookupTest,
    ::testing::Values(
        LookupCase{"FileInShare", "/volume1/music/a.flac", "music", "/volume1/music"},
        LookupCase{"DeepFile", "/volume12/video/2024/trip/a.mkv", "video", "/volume12/video"},
        LookupCase{"ShareItself", "/volume1/music", "music", "/volume1/music"},
        LookupCase{"ShareWithTrailingSlash", "/volume1/music/", "music", "/volume1/music"},
        LookupCase{"LeadingZeroVolume", "/volume007/docs/x", "docs", "/volume007/docs"},
        LookupCase{"HiddenShareName", "/volume1/.hidden/x", ".hidden", "/volume1/.hidden"},
        LookupCase{"ThreeDotsIsAName", "/volume1/.../x", "...", "/volume1/..."},
        LookupCase{"DotAndALetterIsAName", "/volume1/.a/x", ".a", "/volume1/.a"},
        LookupCase{"SpacesAndUtf8", "/volume2/my m\xc3\xbcsic/a b", "my m\xc3\xbcsic",
                   "/volume2/my m\xc3\xbcsic"},
        LookupCase{"RepeatedSlashAfterShare", "/volume1/music//a", "music", "/volume1/music"},
        LookupCase{"DotDotAfterShareNotResolved", "/volume1/music/../video", "music",
                   "/volume1/music"},
        LookupCase{"VolumeRoot", "/volume1", "", ""},
        LookupCase{"VolumeRootWithSlash", "/volume1/", "", ""},
        LookupCase{"OutsideVolumes", "/tmp/x", "", ""}, LookupCase{"Empty", "", "", ""},
        LookupCase{"Root", "/", "", ""}, LookupCase{"Relative", "relative/path", "", ""},
        LookupCase{"RelativeVolume", "volume1/music/a", "", ""},
        LookupCase{"VolumeWithoutDigits", "/volume/a", "", ""},
        LookupCase{"VolumeWithLetter", "/volumeX/a", "", ""},
        LookupCase{"VolumeDigitsThenLetter", "/volume1a/music", "", ""},
        LookupCase{"VolumeInOtherCase", "/Volume1/music", "", ""},
        LookupCase{"VolumeBelowTopLevel", "/mnt/volume1/music", "", ""},
        LookupCase{"EmptyShareComponent", "/volume1//music", "", ""},
        LookupCase{"LeadingDoubleSlash", "//volume1/music", "", ""},
        LookupCase{"DotAsShare", "/volume1/./music", "", ""},
        LookupCase{"DotDotAsShare", "/volume1/../etc", "", ""},
        LookupCase{"DotDotAsLastShare", "/volume1/..", "", ""}),
    testenv::RowName());

TEST(ShareLookupErrors, NulByteThrowsAndEmptiesTheOutputs) {
  // The `s` suffix keeps the bytes from the NUL on; a plain literal would end there, and "\0"
  // would become the empty path, which is answered without an exception. The NUL stands in the
  // share name, after it, alone and outside the volumes: it is refused in each place.
  for (const std::string& fullPath :
       {"/volume1/mu\0sic/a"s, "/volume1/music/a\0b"s, "\0"s, "/tmp/\0"s}) {
    // The sizes 17, 18, 1 and 6 differ, so the size alone tells which path failed, without
    // printing a NUL.
    SCOPED_TRACE(fullPath.size());
    std::string name = "stale name";
    std::string path = "stale path";
    try {
      GetShareNamePathByFullPath(name, path, fullPath);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "share lookup: path holds a NUL byte");
    }
    // Checked after the catch, since the outputs must be empty even though the call ended by
    // throwing.
    EXPECT_EQ(name, "");
    EXPECT_EQ(path, "");
  }
}

// What no file or share can be is refused, naming the limit, rather than
// carried into the store as a share name of any size or with a line break.
struct RefusedCase : testenv::NamedRow<RefusedCase> {
  std::string fullPath;
  const char* message;  // "" when the path is taken
};

class ShareLookupLimitTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ShareLookupLimitTest, RefusesWhatNoShareCanBe) {
  const RefusedCase& c = GetParam();
  std::string name = "stale name";
  std::string path = "stale path";
  // Stays empty when nothing is thrown, so the one comparison with `message` below covers refused
  // and taken paths alike.
  std::string thrown;
  try {
    GetShareNamePathByFullPath(name, path, c.fullPath);
  } catch (const std::invalid_argument& e) {
    thrown = e.what();
  }
  EXPECT_EQ(thrown, c.message);
  if (*c.message != '\0') {
    EXPECT_EQ(name, "");
    EXPECT_EQ(path, "");
  } else {
    // A taken path must also lie in a share: a row with an empty message and a path outside the
    // volumes would fail here.
    EXPECT_NE(path, "");
  }
}

constexpr char kPathTooLong[] =
    "share lookup: path longer than PATH_MAX (4096 bytes with its terminating NUL)";
constexpr char kNameTooLong[] = "share lookup: share name longer than NAME_MAX (255 bytes)";
constexpr char kControl[] = "share lookup: share name holds a control character";

// "/volume1/" and the share, then "/" and filler to `size` bytes in all.
std::string PathOfSize(const std::string& share, std::size_t size) {
  // `size` must be at least the length of this prefix, or the unsigned subtraction below wraps
  // round. For "music" and 4095 the prefix has 15 bytes and the filler 4080.
  std::string path = "/volume1/" + share + "/";
  return path + std::string(size - path.size(), 'f');
}

// The path's length is judged even outside the volumes, where a short path merely gives no share.
// The limits on names and control characters apply to the share component only: 300 bytes or a
// line break after it are taken. The bytes \x80, \x9f and \xff would be negative in a signed char,
// so a plain "less than a space" test would wrongly refuse them.
INSTANTIATE_TEST_SUITE_P(
    Limits, ShareLookupLimitTest,
    ::testing::Values(
        RefusedCase{"PathAtTheLimit", PathOfSize("music", 4095), ""},
        RefusedCase{"PathOverTheLimit", PathOfSize("music", 4096), kPathTooLong},
        RefusedCase{"HugePathOutsideShares", "/tmp/" + std::string(100000, 'x'), kPathTooLong},
        RefusedCase{"NameAtTheLimit", "/volume1/" + std::string(255, 'n') + "/a", ""},
        RefusedCase{"NameOverTheLimit", "/volume1/" + std::string(256, 'n') + "/a", kNameTooLong},
        RefusedCase{"NameIsAllOfAPathOverTheLimit", "/volume1/" + std::string(256, 'n'),
                    kNameTooLong},
        RefusedCase{"LongComponentAfterTheShare", "/volume1/music/" + std::string(300, 'x'), ""},
        RefusedCase{"LineBreakInName", "/volume1/mu\nsic/a", kControl},
        RefusedCase{"TabInName", "/volume1/\tmusic", kControl},
        RefusedCase{"EscapeInName", "/volume1/\x1b[31m/a", kControl},
        RefusedCase{"DeleteInName", "/volume1/music\x7f/a", kControl},
        RefusedCase{"ControlAfterTheShare", "/volume1/music/a\nb", ""},
        RefusedCase{"HighBytesAreNoControl", "/volume1/\x80\x9f\xff/a", ""}),
    testenv::RowName());

TEST(ShareLookupOutputs, ReuseTheCallersBuffers) {
  // A name too long for the short-string buffer: building a temporary and
  // moving it in would hand the outputs a new buffer.
  const std::string fullPath = "/volume1/a-share-with-a-long-name/file.txt";
  std::string name;
  std::string path;
  name.reserve(256);
  path.reserve(256);
  // Taken after reserve(), which may itself move the buffer. The results have 24 and 33 bytes,
  // well within the 256 reserved, so assigning in place keeps both pointers.
  const char* nameBuffer = name.data();
  const char* pathBuffer = path.data();
  GetShareNamePathByFullPath(name, path, fullPath);
  EXPECT_EQ(name, "a-share-with-a-long-name");
  EXPECT_EQ(path, "/volume1/a-share-with-a-long-name");
  EXPECT_EQ(name.data(), nameBuffer);
  EXPECT_EQ(path.data(), pathBuffer);
}

TEST(ShareLookupOutputs, MayBeTheInputItself) {
  std::string name;
  std::string inPath = "/volume1/music/a.flac";
  // The input is also an output here, so writing the path before the share name has been taken
  // from it would spoil the result.
  GetShareNamePathByFullPath(name, inPath, inPath);
  EXPECT_EQ(name, "music");
  EXPECT_EQ(inPath, "/volume1/music");

  // The same with the name as the shared string: a lookup that wrote the name first would pass
  // above and fail here, having lost the text the path comes from.
  std::string path;
  std::string inName = "/volume1/video/b.mkv";
  GetShareNamePathByFullPath(inName, path, inName);
  EXPECT_EQ(inName, "video");
  EXPECT_EQ(path, "/volume1/video");
}

}  // namespace
