// The cache's rules without images: file URIs and the names they give, where the cache lies,
// when a stored thumbnail still fits its file, and private, atomic writes.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "thumbnails/thumbnail_cache.h"

namespace mirovane::thumbnails {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Returns the permission bits with setuid, setgid and sticky, without the file type. If stat
// fails, the expectation records it and the zeroed struct yields 0, so the calling test carries
// on.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Hidden names are listed too, so a leftover temporary file shows up even if its name starts with
// a dot. The order is unspecified; sort before comparing more than one name.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

// The URI is what gets digested into the thumbnail's name, so a single character escaped
// differently would lead to another file. In "/x/./y//z/../w.png" the dot and the doubled slash
// vanish and ".." removes "z", leaving "/x/y/w.png". A trailing slash is dropped except for the
// root itself.
TEST(FileUri, EscapesWhatAPathMayNotHoldAndNormalisesThePath) {
  const struct {
    std::string path, uri;
  } cases[] = {
      {"/home/jens/photos/me.png", "file:///home/jens/photos/me.png"},
      {"/a b/c#d?e%f.jpg", "file:///a%20b/c%23d%3Fe%25f.jpg"},
      // Non-ASCII names byte by byte, upper-case digits.
      {"/数据/照片.jpg", "file:///%E6%95%B0%E6%8D%AE/%E7%85%A7%E7%89%87.jpg"},
      {"/k;l[m]\"<>\\^`{|}!$&'()*+,=:@~_-.png",
       "file:///k%3Bl%5Bm%5D%22%3C%3E%5C%5E%60%7B%7C%7D!$&'()*+,=:@~_-.png"},
      {"/x/./y//z/../w.png", "file:///x/y/w.png"},
      {"/dir/", "file:///dir"},
      {"/", "file:///"},
      {std::string("/\x7f\x01\t.png"), "file:///%7F%01%09.png"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fileUri(c.path), c.uri) << c.path;
}

TEST(FileUri, NamesThumbnailsByTheDigestOfTheUri) {
  // The worked example every implementation of the cache agrees on.
  EXPECT_EQ(thumbnailName("file:///home/jens/photos/me.png"),
            "c6ee772d9e49320e97ec29a7eb5b1697.png");
  EXPECT_EQ(thumbnailPath("/c/thumbnails", SizeFolder::Large, "file:///home/jens/photos/me.png"),
            "/c/thumbnails/large/c6ee772d9e49320e97ec29a7eb5b1697.png");
  // A root that already ends in a slash must not produce a doubled one.
  EXPECT_EQ(thumbnailPath("/c/thumbnails/", SizeFolder::Normal, "file:///a"),
            "/c/thumbnails/normal/" + thumbnailName("file:///a"));
  // The version text is joined to the literal at compile time, so the macro has to expand to a
  // string literal. Each version thereby gets a fail folder of its own.
  EXPECT_EQ(failFolder("/c/thumbnails"), "/c/thumbnails/fail/mirovane-" MIROVANE_VERSION_TEXT);
  EXPECT_EQ(edgeOf(SizeFolder::Normal), 128);
  EXPECT_EQ(edgeOf(SizeFolder::Large), 256);
  EXPECT_EQ(edgeOf(SizeFolder::XLarge), 512);
  EXPECT_EQ(edgeOf(SizeFolder::XXLarge), 1024);
  EXPECT_STREQ(nameOf(SizeFolder::XXLarge), "xx-large");
}

// An empty or relative XDG value falls through to the home folder, and a relative home is refused
// as well. With neither usable there is no cache root at all, rather than one that depends on the
// working directory.
TEST(CacheRoot, FollowsXdgCacheHomeElseHome) {
  const struct {
    const char* xdg;
    const char* home;
    std::optional<std::string> root;
  } cases[] = {
      {"/x/cache", "/home/u", "/x/cache/thumbnails"},
      {"/x/cache/", "/home/u", "/x/cache/thumbnails"},
      {"", "/home/u", "/home/u/.cache/thumbnails"},
      {nullptr, "/home/u/", "/home/u/.cache/thumbnails"},
      {"relative/cache", "/home/u", "/home/u/.cache/thumbnails"},  // ignored, as the rule says
      {nullptr, nullptr, std::nullopt},
      {"rel", "also-rel", std::nullopt},
  };
  for (const auto& c : cases) {
    // Streaming a null char pointer is undefined, so unset values are replaced by a readable word.
    EXPECT_EQ(cacheRootFrom(c.xdg, c.home), c.root)
        << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

TEST(IsFresh, OnlyTheFilesOwnMTimeAndSizeCount) {
  const std::string uri = "file:///p/a.jpg";
  const SourceState state{1700000000, 1234};
  const struct {
    // Filled in the order URI, MTime, Size, each an optional string as read from a stored
    // thumbnail.
    StoredKeys keys;
    // A key that is absent may be forgiven, but one that is present has to match. The time must be
    // written in plain decimal form: "+1700000000" and "1700000000.0" name the same number as the
    // state and are still rejected, as is a value too long for 64 bits.
    bool fresh;
  } cases[] = {
      {{uri, "1700000000", "1234"}, true},
      {{std::nullopt, "1700000000", std::nullopt}, true},  // URI and Size are optional
      {{uri, "1700000001", "1234"}, false},                // the file changed since
      {{uri, std::nullopt, "1234"}, false},                // MTime is required
      {{uri, "", std::nullopt}, false},
      {{uri, "1700000000", "1235"}, false},
      {{uri, "1700000000", "x"}, false},
      {{"file:///p/b.jpg", "1700000000", "1234"}, false},
      {{uri, "1700000000.0", std::nullopt}, false},
      {{uri, " 1700000000", std::nullopt}, false},
      {{uri, "+1700000000", std::nullopt}, false},
      {{uri, "99999999999999999999999", std::nullopt}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isFresh(c.keys, uri, state), c.fresh)
        << c.keys.uri.value_or("-") << " " << c.keys.mtime.value_or("-") << " "
        << c.keys.size.value_or("-");
  }
  // Files from before 1970 have negative times.
  EXPECT_TRUE(isFresh({uri, "-5", std::nullopt}, uri, {-5, 0}));
}

// Ties the writer to the reader: if the two disagreed on the format, every thumbnail just stored
// would be judged stale and made again.
TEST(IsFresh, WhatIsWrittenIsFresh) {
  const SourceState state{1700000123, 98765};
  const std::string uri = fileUri("/p/b.png");
  const auto keys = keysToWrite(uri, state);
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0], (std::pair<std::string, std::string>{"Thumb::URI", uri}));
  EXPECT_EQ(keys[1], (std::pair<std::string, std::string>{"Thumb::MTime", "1700000123"}));
  EXPECT_EQ(keys[2], (std::pair<std::string, std::string>{"Thumb::Size", "98765"}));
  EXPECT_EQ(keys[3].first, "Software");
  // The written values are passed back by position, so this relies on the order checked above.
  EXPECT_TRUE(isFresh({keys[0].second, keys[1].second, keys[2].second}, uri, state));
}

TEST(IsInside, TellsTheCachesOwnFiles) {
  EXPECT_TRUE(isInside("/c/thumbnails", "/c/thumbnails/large/x.png"));
  EXPECT_TRUE(isInside("/c/thumbnails/", "/c/thumbnails/fail/m/x.png"));
  // The two names share a text prefix, so the comparison has to end at a path separator.
  EXPECT_FALSE(isInside("/c/thumbnails", "/c/thumbnails-old/x.png"));
  EXPECT_FALSE(isInside("/c/thumbnails", "/c/x.png"));
  // The text begins with the root, but ".." leads out to "/c/x.png".
  EXPECT_FALSE(isInside("/c/thumbnails", "/c/thumbnails/../x.png"));
}

TEST(PrivateFolders, NewFoldersAre0700AndOldOnesKeepTheirModes) {
  TempDir dir;
  const std::string old = dir.file("cache");
  ASSERT_EQ(::mkdir(old.c_str(), 0755), 0);
  // The umask can take bits away from the mode given to mkdir; chmod sets exactly 0755, so the
  // later check does not depend on the environment.
  ASSERT_EQ(::chmod(old.c_str(), 0755), 0);
  const std::string deep = old + "/thumbnails/fail/mirovane-1";
  ASSERT_TRUE(makePrivateFolders(deep));
  EXPECT_EQ(modeOf(old), 0755u);
  // Every level that had to be created is checked, not just the deepest one.
  for (const std::string& made : {old + "/thumbnails", old + "/thumbnails/fail", deep})
    EXPECT_EQ(modeOf(made), 0700u) << made;
  EXPECT_TRUE(makePrivateFolders(deep));  // again: already there

  // A file where a folder must go.
  ASSERT_TRUE(testing::writeFile(dir.file("plain"), "x"));
  EXPECT_FALSE(makePrivateFolders(dir.file("plain/large")));
  // Something that already exists is accepted only if it is a folder.
  EXPECT_FALSE(makePrivateFolders(dir.file("plain")));
}

TEST(WriteAtomically, WritesA0600FileAndLeavesNoTemporaryOne) {
  TempDir dir;
  const std::string folder = dir.file("large");
  ASSERT_TRUE(makePrivateFolders(folder));
  // An old file of another mode is replaced as a whole, by a 0600 one.
  ASSERT_TRUE(testing::writeFile(folder + "/t.png", "old contents, longer than the new"));
  // The old file is longer than "first" and readable by others, so overwriting it in place without
  // truncation would leave a tail of old text, and its 0644 mode would survive.
  ASSERT_EQ(::chmod((folder + "/t.png").c_str(), 0644), 0);
  // The second round replaces the file from the first with 1 << 20 = 1048576 bytes, which also
  // covers a large write.
  for (const std::string& bytes : {std::string("first"), std::string(1 << 20, 'x')}) {
    ASSERT_EQ(writeAtomically(folder, "t.png", bytes), WriteResult::Written);
    EXPECT_EQ(testing::readFile(folder + "/t.png"), bytes);
    EXPECT_EQ(modeOf(folder + "/t.png"), 0600u);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"t.png"});
  }
  // A missing folder is reported apart from other failures and is not created, so callers run
  // makePrivateFolders first.
  EXPECT_EQ(writeAtomically(dir.file("missing"), "t.png", "x"), WriteResult::NoFolder);
  EXPECT_FALSE(fs::exists(dir.file("missing")));

  // A folder in the way of the name: the rename fails and the temporary file goes.
  ASSERT_TRUE(makePrivateFolders(folder + "/d.png/inner"));
  // A plain file cannot be renamed over a directory, so this reaches the failure after the
  // temporary file has been written.
  EXPECT_EQ(writeAtomically(folder, "d.png", "x"), WriteResult::Failed);
  std::vector<std::string> names = namesIn(folder);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"d.png", "t.png"}));
}

}  // namespace
}  // namespace mirovane::thumbnails
