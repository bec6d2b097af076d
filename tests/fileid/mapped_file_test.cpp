/*
 * Checks the handle-based functions in mf against real files: opening, seeking, reading, mapping
 * windows, and what happens when a file grows or shrinks under an open handle. Tests write a
 * reproducible byte pattern to a temporary directory and compare what comes back with the same
 * pattern built in memory. A handle has one position, shared by seek, read and mapWindow, so the
 * order of calls in a test decides the offsets to expect. The fixture compares the number of
 * mapped views before and after.
 */
#include "fileid/mapped_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "fileid/fault_guard.h"
#include "fileid/md5_digest.h"
#include "tests/fileid/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace mirovane::fileid {
namespace {

namespace mf = mapped_file;
using testing::patternBytes;

class MappedFileTest : public ::testing::Test {
 protected:
  // Size and seed fix the contents, so patternBytes with the same two values gives the bytes to
  // expect. A failed write is reported, but the path is still returned.
  std::string makeFile(const std::string& name, std::size_t size, unsigned seed = 0) {
    const std::string path = m_dir.file(name);
    EXPECT_TRUE(testing::writePatternFile(path, size, seed));
    return path;
  }
  void TearDown() override {
    // Compared with the count at the start rather than with zero, so views held from before do not
    // matter. A test that stops at a failed ASSERT skips its close and can fail here a second
    // time.
    EXPECT_EQ(mf::liveViewCountForTesting(), m_views) << "a view stayed mapped";
  }

  testing::TempDir m_dir;
  int m_views = mf::liveViewCountForTesting();
};

TEST_F(MappedFileTest, ReadsAtAndPastTheEnd) {
  const std::string path = makeFile("f", 100);
  const std::string bytes = patternBytes(100);
  const ObjectHandle h = mf::open(path, mf::kReadOnly);
  ASSERT_NE(h, 0u);

  ASSERT_TRUE(mf::seek(h, 90));
  bool ok = false;
  // From 90 on there are 10 of the 50 bytes asked for: a read cut short by the end still counts as
  // success.
  EXPECT_EQ(mf::read(h, 50, &ok), bytes.substr(90));
  EXPECT_TRUE(ok);
  EXPECT_EQ(mf::position(h), 100);
  EXPECT_TRUE(mf::atEnd(h));

  EXPECT_EQ(mf::read(h, 10, &ok), "");
  EXPECT_FALSE(ok);
  ASSERT_TRUE(mf::seek(h, 0));
  // Counts of zero and below fail even at offset 0 with data ahead, so a false flag alone does not
  // mean the end.
  EXPECT_EQ(mf::read(h, 0, &ok), "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(mf::read(h, -1, &ok), "");
  EXPECT_FALSE(ok);
  mf::close(h);
}

TEST_F(MappedFileTest, ReadsAnywhereInALargeFile) {
  // Unaligned offsets, the head, the tail, counts beyond the read view's margins.
  constexpr std::size_t kSize = 300000;
  const std::string path = makeFile("f", kSize, 3);
  const std::string bytes = patternBytes(kSize, 3);
  const ObjectHandle h = mf::open(path, mf::kReadOnly);
  ASSERT_NE(h, 0u);
  const struct {
    std::int64_t offset;
    std::int32_t count;
  } cases[] = {{0, 100},      {299900, 100},  {40961, 5},    {123457, 81925},
               {12345, 1},    {40960, 40960}, {4095, 2},     {299999, 1},
               {100, 299900}, {150000, 100},  {150001, 100}, {0, 300000}};
  // Each case ends at or before byte 300000, so the full count must come back; 4095 with count 2
  // takes the last byte of one 4096-byte page and the first of the next. The handle stays open, so
  // a read also meets whatever view the previous one left.
  for (const auto& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + " count " + std::to_string(c.count));
    ASSERT_TRUE(mf::seek(h, c.offset));
    bool ok = false;
    EXPECT_EQ(mf::read(h, c.count, &ok), bytes.substr(c.offset, c.count));
    EXPECT_TRUE(ok);
    EXPECT_EQ(mf::position(h), c.offset + c.count);
  }
  mf::close(h);
}

TEST_F(MappedFileTest, SeekClampsAndRefusesBadOrigins) {
  const std::string path = makeFile("f", 100000);
  const ObjectHandle h = mf::open(path, mf::kReadOnly);
  ASSERT_NE(h, 0u);
  const struct {
    const char* name;
    std::int64_t distance;
    int origin;
    bool ok;
    std::int64_t position;
  } cases[] = {
      {"from end -100", -100, mf::kFromEnd, true, 99900},
      {"from end +1", 1, mf::kFromEnd, true, 100000},
      {"beyond the end", 200000, mf::kFromStart, true, 100000},
      {"before the start", -5, mf::kFromStart, true, 0},
      {"back from current", -1000, mf::kFromCurrent, true, 0},
      {"on from current", 10, mf::kFromCurrent, true, 510},
      {"origin 0", 5, 0, false, 500},
      {"origin 4", 5, 4, false, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from 500 makes the results computable: -1000 from current would be -500 and is
    // clamped to 0, +10 gives 510. A refused origin must leave exactly 500.
    ASSERT_TRUE(mf::seek(h, 500));
    EXPECT_EQ(mf::seek(h, c.distance, c.origin), c.ok);
    EXPECT_EQ(mf::position(h), c.position);
  }
  mf::close(h);
}

TEST_F(MappedFileTest, MapWindowWholeFileThenAtEnd) {
  const std::string path = makeFile("f", 10000, 1);
  const ObjectHandle h = mf::open(path, mf::kReadOnly);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(mf::seek(h, 1234));
  mf::Window window;
  // Count 0 asks for the whole file and ignores the position 1234, yet moves the position to the
  // end.
  ASSERT_TRUE(mf::mapWindow(h, 0, true, &window));
  EXPECT_EQ(window.length, 10000u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(window.address), window.length),
            patternBytes(10000, 1));
  EXPECT_EQ(mf::position(h), 10000);

  // Filled with non-zero values first, so the checks below prove that a failed call clears the
  // window.
  mf::Window none{reinterpret_cast<const unsigned char*>(1), 1};
  EXPECT_FALSE(mf::mapWindow(h, 100, true, &none));
  EXPECT_EQ(none.address, nullptr);
  EXPECT_EQ(none.length, 0u);
  EXPECT_FALSE(mf::mapWindow(h, -1, false, &none));

  EXPECT_TRUE(mf::releaseWindow(window.address));
  EXPECT_FALSE(mf::releaseWindow(window.address));
  mf::close(h);
}

TEST_F(MappedFileTest, WindowsFollowThePositionAndAreCutAtTheEnd) {
  const std::string path = makeFile("f", 10000, 2);
  const std::string bytes = patternBytes(10000, 2);
  const ObjectHandle h = mf::open(path, mf::kReadOnly);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(mf::seek(h, 1001));  // not on a page boundary
  mf::Window a;
  mf::Window b;
  // Mappings begin on page boundaries, so the address returned has to point inside the view, at
  // byte 1001. The first window ends at 6001, which leaves 10000 - 6001 = 3999 bytes for the
  // second.
  ASSERT_TRUE(mf::mapWindow(h, 5000, false, &a));
  ASSERT_TRUE(mf::mapWindow(h, 5000, true, &b));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.address), a.length),
            bytes.substr(1001, 5000));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.address), b.length), bytes.substr(6001));
  EXPECT_EQ(b.length, 3999u);
  EXPECT_TRUE(mf::atEnd(h));
  // Released from another thread than the one that mapped it.
  bool released = false;
  std::thread other([&] { released = mf::releaseWindow(b.address); });
  other.join();
  EXPECT_TRUE(released);
  EXPECT_TRUE(mf::releaseWindow(a.address));
  mf::close(h);
}

TEST_F(MappedFileTest, ReleaseOfUnknownAddressesChangesNothing) {
  const std::string path = makeFile("f", 5000);
  const ObjectHandle h = mf::open(path, mf::kReadOnly);
  mf::Window window;
  ASSERT_TRUE(mf::mapWindow(h, 0, false, &window));
  const int views = mf::liveViewCountForTesting();
  EXPECT_FALSE(mf::releaseWindow(nullptr));
  // A window is known by its exact start address; one byte further in is refused just like the
  // address of a local variable.
  EXPECT_FALSE(mf::releaseWindow(window.address + 1));
  int local = 0;
  EXPECT_FALSE(mf::releaseWindow(&local));
  EXPECT_EQ(mf::liveViewCountForTesting(), views);
  EXPECT_TRUE(mf::releaseWindow(window.address));
  mf::close(h);
}

TEST_F(MappedFileTest, CloseReleasesWindowsAndTheReadView) {
  const std::string path = makeFile("f", 100000);
  const ObjectHandle h = mf::open(path, mf::kReadOnly);
  ASSERT_NE(h, 0u);
  mf::Window a;
  mf::Window b;
  ASSERT_TRUE(mf::mapWindow(h, 4096, true, &a));
  ASSERT_TRUE(mf::mapWindow(h, 4096, true, &b));
  EXPECT_EQ(mf::read(h, 10).size(), 10u);
  // Two windows and the view kept by the read make three. None is released by hand, so close has
  // to drop them all.
  EXPECT_EQ(mf::liveViewCountForTesting(), m_views + 3);
  mf::close(h);
  EXPECT_EQ(mf::liveViewCountForTesting(), m_views);
  EXPECT_FALSE(mf::releaseWindow(a.address));  // already gone with the object
}

TEST_F(MappedFileTest, ClosedAndNeverIssuedHandlesGiveFailureValues) {
  const std::string path = makeFile("f", 100);
  const ObjectHandle closed = mf::open(path, mf::kReadOnly);
  ASSERT_NE(closed, 0u);
  mf::close(closed);
  for (ObjectHandle h : {ObjectHandle{0}, closed, ObjectHandle{0xFFFF0001u}}) {
    SCOPED_TRACE(h);
    EXPECT_FALSE(mf::seek(h, 0));
    // Starts true because a failed read on a valid handle sets the flag to false; still true
    // afterwards shows that a dead handle leaves it untouched.
    bool ok = true;
    EXPECT_EQ(mf::read(h, 10, &ok), "");
    EXPECT_TRUE(ok) << "the flag is left as the caller set it";
    EXPECT_TRUE(mf::atEnd(h));
    mf::Window window;
    EXPECT_FALSE(mf::mapWindow(h, 0, false, &window));
    EXPECT_EQ(window.address, nullptr);
    mf::close(h);  // nothing happens
  }
}

TEST_F(MappedFileTest, BadAccessTypesAndShareKindsLeaveTheFileAlone) {
  const std::string existing = makeFile("existing", 100);
  const std::string missing = m_dir.file("missing");
  // Rows with share 1 vary the access type. The others vary the share kind, with 0 and 5 lying
  // just outside the range 1 to 4 that the next test opens with.
  const struct {
    int access;
    int share;
  } cases[] = {{0, 1}, {2, 1}, {5, 1}, {7, 1}, {4, 0}, {4, 5}, {6, 0}, {6, 5}, {-1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE("access " + std::to_string(c.access) + " share " + std::to_string(c.share));
    // A refusal that came after the open itself could already have emptied one file or created the
    // other.
    EXPECT_EQ(mf::open(existing, c.access, c.share), 0u);
    EXPECT_EQ(mf::open(missing, c.access, c.share), 0u);
    EXPECT_EQ(std::filesystem::file_size(existing), 100u) << "emptied";
    EXPECT_FALSE(std::filesystem::exists(missing)) << "created";
  }
}

TEST_F(MappedFileTest, AccessTypesOpenCreateAndEmptyAsDocumented) {
  const std::string path = makeFile("f", 100);
  const std::string created = m_dir.file("created");
  for (int share = 1; share <= 4; ++share) {
    const ObjectHandle h = mf::open(path, mf::kReadOnly, share);
    EXPECT_NE(h, 0u) << "share kind " << share;
    mf::close(h);
  }
  EXPECT_EQ(mf::open(created, mf::kReadOnly), 0u);
  EXPECT_EQ(mf::open(created, mf::kReadWrite), 0u);

  ObjectHandle h = mf::open(created, mf::kOpenAlways);
  EXPECT_NE(h, 0u);
  mf::close(h);
  EXPECT_TRUE(std::filesystem::exists(created));

  h = mf::open(path, mf::kOpenAlways);
  EXPECT_NE(h, 0u);
  mf::close(h);
  EXPECT_EQ(std::filesystem::file_size(path), 100u);

  h = mf::open(path, mf::kCreateAlways);
  EXPECT_NE(h, 0u);
  // A zero handle also reports being at its end, so this check has meaning only together with the
  // one on h above.
  EXPECT_TRUE(mf::atEnd(h));
  mf::close(h);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST_F(MappedFileTest, EmptyFileIsAtEndAndMapsNothing) {
  const std::string path = makeFile("empty", 0);
  const ObjectHandle h = mf::open(path, mf::kReadOnly);
  ASSERT_NE(h, 0u);
  EXPECT_TRUE(mf::atEnd(h));
  bool ok = true;
  EXPECT_EQ(mf::read(h, 100, &ok), "");
  EXPECT_FALSE(ok);
  mf::Window window;
  EXPECT_FALSE(mf::mapWindow(h, 0, true, &window));
  EXPECT_EQ(mf::liveViewCountForTesting(), m_views);
  mf::close(h);
}

TEST_F(MappedFileTest, GrowingFileIsSeenAtItsNewSizeWithThePositionKept) {
  const std::string path = makeFile("f", 100, 4);
  const ObjectHandle h = mf::open(path, mf::kReadOnly);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(mf::read(h, 100).size(), 100u);
  EXPECT_TRUE(mf::atEnd(h));
  ASSERT_TRUE(testing::writePatternFile(path, 5000, 4));  // same first 100 bytes, longer
  EXPECT_FALSE(mf::atEnd(h));
  EXPECT_EQ(mf::position(h), 100);
  // The size is looked up anew: 10000 bytes are asked for and 4900 arrive, from 100 to the new
  // end.
  EXPECT_EQ(mf::read(h, 10000), patternBytes(5000, 4).substr(100));
  mf::close(h);
}

TEST_F(MappedFileTest, ShrinkingFileMovesThePositionBackAndReadsWhatIsLeft) {
  const std::string path = makeFile("f", 100000, 5);
  const std::string bytes = patternBytes(100000, 5);
  const ObjectHandle h = mf::open(path, mf::kReadOnly);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(mf::seek(h, 90000));
  EXPECT_EQ(mf::read(h, 100), bytes.substr(90000, 100));  // leaves a read view over the tail
  ASSERT_EQ(::truncate(path.c_str(), 50000), 0);
  // The position was 90100 after the read and is pulled back to the new size. The old view still
  // spans the removed tail, and touching mapped pages wholly beyond the end raises SIGBUS, so the
  // reads below must not use it there.
  EXPECT_EQ(mf::position(h), 50000);
  bool ok = true;
  EXPECT_EQ(mf::read(h, 100, &ok), "");
  EXPECT_FALSE(ok);
  ASSERT_TRUE(mf::seek(h, 49990));
  EXPECT_EQ(mf::read(h, 100, &ok), bytes.substr(49990, 10));
  EXPECT_TRUE(ok);
  mf::close(h);
}

TEST_F(MappedFileTest, OnlyRegularFilesOpenAndAFifoNeverBlocks) {
  const std::string fifo = m_dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A plain read-only open of a FIFO waits for a writer, and there is none here, so a blocking
  // open would hang the test instead of failing it.
  EXPECT_EQ(mf::open(fifo, mf::kReadOnly), 0u);
  EXPECT_EQ(mf::open(m_dir.path(), mf::kReadOnly), 0u);
  EXPECT_EQ(mf::open("/dev/null", mf::kReadOnly), 0u);
}

struct TouchArgs {
  const volatile unsigned char* address;
  std::size_t length;
};

// Reads one byte in every 4096, enough to touch each page; the volatile pointer keeps the compiler
// from dropping reads whose value is unused.
void touchAll(void* arg) {
  auto* args = static_cast<TouchArgs*>(arg);
  for (std::size_t i = 0; i < args->length; i += 4096) {
    static_cast<void>(args->address[i]);
  }
}

TEST_F(MappedFileTest, TruncatedUnderAWindowFailsInsteadOfCrashing) {
  const std::string path = makeFile("f", 65536);
  const ObjectHandle h = mf::open(path, mf::kReadOnly);
  ASSERT_NE(h, 0u);
  mf::Window window;
  ASSERT_TRUE(mf::mapWindow(h, 0, true, &window));
  // The mapping survives the truncation, but all of its pages now lie beyond the end of the file,
  // so any access raises SIGBUS.
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);

  Md5Digest digest;
  digest.begin();
  EXPECT_FALSE(digest.addMemory(window.address, window.length));
  digest.finish();
  // One failed add spoils the digest: finish must not pass off a partial result as that of the
  // whole window.
  EXPECT_EQ(digest.resultText(), "");
  // A second fault in the same thread must be caught as well (the signal is not left blocked).
  TouchArgs args{window.address, window.length};
  EXPECT_FALSE(runGuarded(touchAll, &args));
  EXPECT_FALSE(runGuarded(touchAll, &args));

  EXPECT_TRUE(mf::releaseWindow(window.address));
  mf::close(h);

  // Guards still work normally afterwards.
  const std::string fine = makeFile("g", 8192);
  const ObjectHandle g = mf::open(fine, mf::kReadOnly);
  ASSERT_TRUE(mf::mapWindow(g, 0, true, &window));
  TouchArgs good{window.address, window.length};
  EXPECT_TRUE(runGuarded(touchAll, &good));
  mf::close(g);
}

}  // namespace
}  // namespace mirovane::fileid
