#include "maintenance/text_import.h"

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "maintenance/file_segments.h"
#include "maintenance/text_export.h"
#include "tests/maintenance/bad_files.h"
#include "tests/support/gbk.h"
#include "tests/support/store_fixture.h"

namespace mirovane::maintenance {
namespace {

using testing::BadFile;
using testing::GoodFile;
using testing::kFileTagHeader;
using testing::kHash;
using testing::kTagHeader;
using testing::readFile;
using testing::Records;
using testing::Setup;
using testing::StoreFixture;
using testing::writeFile;

std::string importPath(const StoreFixture& fx, ImportTarget target) {
  return fx.dataFile(std::string(tableNameOf(target)) + ".txt");
}

// Both tables filled, with their records and their files' bytes kept for comparison.
struct Filled : StoreFixture {
  Records tags;
  Records fileTags;
  std::string tagBytes;
  std::string fileTagBytes;

  Filled() {
    addTag(-1, 0, "照片");
    addTag(0, 1, "旅行");
    addFileTag(kHash, "/mnt/d/照片/a.jpg", "旅行+");
    addFileTag("", "/mnt/d/unreadable", "照片+");
    tags = records(schema::kTagTable);
    fileTags = records(schema::kFileTagTable);
    tagBytes = readFile(dataFile("taglist.edb"));
    fileTagBytes = readFile(dataFile("filetag.edb"));
  }

  void expectUnchanged() {
    EXPECT_EQ(records(schema::kTagTable), tags);
    EXPECT_EQ(records(schema::kFileTagTable), fileTags);
    EXPECT_EQ(readFile(dataFile("taglist.edb")), tagBytes);
    EXPECT_EQ(readFile(dataFile("filetag.edb")), fileTagBytes);
  }
};

class HostileFileTest : public ::testing::TestWithParam<BadFile> {};

// Files are read a segment at a time; small segments split these files in many places, and
// every reading must give what one segment for the whole file gives.
class SegmentSize {
 public:
  explicit SegmentSize(std::size_t bytes) { FileSegments::setSegmentBytesForTesting(bytes); }
  ~SegmentSize() { FileSegments::setSegmentBytesForTesting(0); }
};
constexpr std::size_t kSegmentSizes[] = {0, 5, 64};

TEST_P(HostileFileTest, IsRefusedWithItsCauseAndPlaceAndChangesNothing) {
  const BadFile& bad = GetParam();
  for (const std::size_t segment : kSegmentSizes) {
    SCOPED_TRACE(segment);
    const SegmentSize size(segment);
    Filled fx;
    const std::string path = importPath(fx, bad.target);
    ASSERT_TRUE(testing::setUp(bad, path));

    ImportOutcome out = importFromPath(*fx.store, bad.target, path);

    EXPECT_EQ(out.error.fault, bad.fault);
    EXPECT_EQ(out.error.line, bad.line);
    if (bad.column > 0) {
      EXPECT_EQ(out.error.column, bad.column);
    }
    EXPECT_EQ(out.error.field, bad.field);
    auto fields = importFields(*fx.store, bad.target);
    ASSERT_TRUE(fields);
    const std::string message = describeImportError(out.error, *fields);
    if (bad.line > 0) {
      EXPECT_NE(message.find("第 " + std::to_string(bad.line) + " 行"), std::string::npos)
          << message;
    }
    fx.expectUnchanged();
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, HostileFileTest, ::testing::ValuesIn(testing::badFiles()),
                         [](const auto& info) { return info.param.name; });

TEST(HostileFileTest, FileBeyondTheSizeLimitIsRefusedUnread) {
  Filled fx;
  const std::string path = importPath(fx, ImportTarget::FileTags);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const bool sized = ::ftruncate(fd, static_cast<off_t>(kImportSizeLimit + 1)) == 0;
  ::close(fd);
  if (!sized)
    GTEST_SKIP() << "the file system cannot hold a sparse file of 2 GiB";

  ImportOutcome out = importFromPath(*fx.store, ImportTarget::FileTags, path);

  EXPECT_EQ(out.error.fault, ImportFault::TooLarge);
  fx.expectUnchanged();
}

// Each fault has its own wording, so the user can tell them apart.
TEST(DescribeImportErrorTest, EveryFaultHasItsOwnWording) {
  auto fields = schema::fileTagTableFields();
  std::set<std::string> seen;
  for (int f = static_cast<int>(ImportFault::NoSuchTable);
       f <= static_cast<int>(ImportFault::StoreFailed); ++f) {
    ImportError error;
    error.fault = static_cast<ImportFault>(f);
    error.line = 7;
    error.field = 2;
    const std::string message = describeImportError(error, fields);
    EXPECT_FALSE(message.empty()) << f;
    EXPECT_TRUE(seen.insert(message).second) << message;
  }
}

class GoodFileTest : public ::testing::TestWithParam<GoodFile> {};

TEST_P(GoodFileTest, IsAcceptedWithExactlyItsRecords) {
  const GoodFile& good = GetParam();
  for (const std::size_t segment : kSegmentSizes) {
    SCOPED_TRACE(segment);
    const SegmentSize size(segment);
    StoreFixture fx;
    fx.addTag(-1, 0, "旧");  // replaced by a tag import
    const Records fileTags = fx.records(schema::kFileTagTable);
    const Records tags = fx.records(schema::kTagTable);
    const std::string path = importPath(fx, good.target);
    ASSERT_TRUE(writeFile(path, good.bytes));

    ImportOutcome out = importFromPath(*fx.store, good.target, path);

    ASSERT_EQ(out.error.fault, ImportFault::None)
        << describeImportError(out.error, *importFields(*fx.store, good.target));
    const bool tagTarget = good.target == ImportTarget::Tags;
    EXPECT_EQ(fx.records(tagTarget ? schema::kTagTable : schema::kFileTagTable), good.records);
    EXPECT_EQ(fx.records(tagTarget ? schema::kFileTagTable : schema::kTagTable),
              tagTarget ? fileTags : tags);
    EXPECT_EQ(out.counts.records, static_cast<std::int64_t>(good.records.size()));
    EXPECT_EQ(out.counts.added, static_cast<std::int64_t>(good.records.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, GoodFileTest, ::testing::ValuesIn(testing::goodFiles()),
                         [](const auto& info) { return info.param.name; });

FieldValue s(const std::string& t) {
  return FieldValue(t);
}

// Exports both tables, clears them, imports the exports and exports again: the records and the
// files' bytes must be as before, read as this program writes (not as written without quoting).
// Gives the file-tag import's counts.
ImportCounts expectRoundTrip(const std::vector<std::vector<FieldValue>>& tags,
                             const std::vector<std::vector<FieldValue>>& files) {
  StoreFixture fx;
  EXPECT_TRUE(fx.store->selectTable(schema::kTagTable));
  for (const auto& t : tags)
    EXPECT_TRUE(fx.store->addRecord(t));
  EXPECT_TRUE(fx.store->selectTable(schema::kFileTagTable));
  for (const auto& f : files)
    EXPECT_TRUE(fx.store->addRecord(f));
  const Records tagRecords = fx.records(schema::kTagTable);
  const Records fileRecords = fx.records(schema::kFileTagTable);
  const std::string tagPath = fx.dataFile("taglist.txt");
  const std::string filePath = fx.dataFile("filetag.txt");
  EXPECT_TRUE(exportTable(*fx.store, schema::kTagTable, tagPath).ok());
  EXPECT_TRUE(exportTable(*fx.store, schema::kFileTagTable, filePath).ok());
  const std::string tagText = readFile(tagPath);
  const std::string fileText = readFile(filePath);
  for (const char* table : {schema::kTagTable, schema::kFileTagTable}) {
    EXPECT_TRUE(fx.store->selectTable(table));
    EXPECT_TRUE(fx.store->clearTable());
  }

  ImportOutcome tagsIn = importFromPath(*fx.store, ImportTarget::Tags, tagPath);
  ImportOutcome filesIn = importFromPath(*fx.store, ImportTarget::FileTags, filePath);

  EXPECT_EQ(tagsIn.error.fault, ImportFault::None)
      << describeImportError(tagsIn.error, schema::tagTableFields());
  EXPECT_EQ(filesIn.error.fault, ImportFault::None)
      << describeImportError(filesIn.error, schema::fileTagTableFields());
  EXPECT_FALSE(tagsIn.plain);
  EXPECT_FALSE(filesIn.plain);
  EXPECT_EQ(fx.records(schema::kTagTable), tagRecords);
  EXPECT_EQ(fx.records(schema::kFileTagTable), fileRecords);
  EXPECT_TRUE(exportTable(*fx.store, schema::kTagTable, tagPath).ok());
  EXPECT_TRUE(exportTable(*fx.store, schema::kFileTagTable, filePath).ok());
  EXPECT_EQ(readFile(tagPath), tagText);
  EXPECT_EQ(readFile(filePath), fileText);
  return filesIn.counts;
}

// Whatever the program can write into a table comes back byte for byte: texts cut by the store
// inside a character, separators and quotes in texts, empty texts, empty and repeated hashes.
TEST(RoundTripTest, ExportClearImportExportIsByteIdentical) {
  const std::vector<std::vector<FieldValue>> tags = {
      {-1, 0,
       s("a\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5"
         "\xd5\xd5")},  // 23 bytes: stored as 20, the last a lone lead byte
      {0, 1, s("a,b")},
      {0, 2, s("say \"hi\"")},
      {-1, 3, s("")},
      {3, 4, s("two\r\nlines")},
  };
  const std::vector<std::vector<FieldValue>> files = {
      {s(kHash), s("/mnt/d/\xd5\xd5/a,b.jpg"), s("\xd5\xd5+")},
      {s(""), s("/mnt/d/unreadable"), s("x+")},
      {s(""), s("/mnt/d/unreadable"), s("y+")},
      {s(kHash), s("/mnt/e/copy of a"), s("z+")},
      {s(""), s("/mnt/e/say \"hi\"\n.txt"), s("")},
      {s("fedcba9876543210fedcba9876543210"), s(std::string(250, 'p')), s(std::string(600, 't'))},
  };
  const ImportCounts counts = expectRoundTrip(tags, files);
  EXPECT_EQ(counts.added, 6);
  EXPECT_EQ(counts.updated, 0);
}

// Values that a reader of files written without quoting would take apart or change: texts
// that begin with or hold quotes, a line break before what looks like a record, half
// characters before "+" and at a text's end, a 31-digit "hash" after a line break. Each comes
// back byte for byte, in a table of its own (where nothing else makes the file a quoted one)
// and all together.
TEST(RoundTripTest, HostileValuesComeBackByteForByte) {
  const std::string half = "\xd5";  // the first byte of 照
  const std::vector<std::vector<FieldValue>> tags = {
      {-1, 0, s("\"\xbe\xab\xd1\xa1\"")},  // "精选"
      {-1, 0, s("\"a\"b")},
      {-1, 0, s("12 b")},
      {-1, 0, s("A\r\n0,1,B")},
      {-1, 0, s("x" + std::string(18, 'y') + half)},
  };
  const std::vector<std::vector<FieldValue>> files = {
      {s(kHash), s("/a.jpg"), s("x" + half + "+\xbc\xd2+")},  // a cut tag text, then 家
      {s(""), s("\"/b.jpg\""), s("\"\xbe\xab\xd1\xa1\"+")},
      {s(""), s("/c/\xcb\xb5\"\xba\xc3\".jpg"), s("t+")},  // 说"好"
      {s(""), s("/d\n" + kHash.substr(0, 31) + ",x"), s("")},
      {s(""), s(std::string(199, 'p') + half), s(half + "+")},
  };
  for (const auto& t : tags) {
    SCOPED_TRACE(::testing::PrintToString(t));
    expectRoundTrip({t}, {});
  }
  for (const auto& f : files) {
    SCOPED_TRACE(::testing::PrintToString(f));
    expectRoundTrip({}, {f});
  }
  std::vector<std::vector<FieldValue>> numbered = tags;
  for (std::size_t i = 0; i < numbered.size(); ++i)
    numbered[i][1] = static_cast<std::int32_t>(i);
  expectRoundTrip(numbered, files);
}

// The file is read again for the writing: changed since the check (the window's question may
// stay open for long), it is refused and the table stays as it was.
TEST(ImportTest, FileChangedAfterTheCheckIsRefusedAndChangesNothing) {
  for (const bool sameSize : {false, true}) {
    SCOPED_TRACE(sameSize ? "same size" : "grown");
    Filled fx;
    const std::string path = importPath(fx, ImportTarget::FileTags);
    const std::string line = "22222222222222222222222222222222,/x,X+\r\n";
    ASSERT_TRUE(writeFile(path, testing::kFileTagHeader + line));
    auto fields = importFields(*fx.store, ImportTarget::FileTags);
    ASSERT_TRUE(fields);
    const CheckedImport checked = readAndCheck(path, ImportTarget::FileTags, *fields);
    ASSERT_EQ(checked.error.fault, ImportFault::None);
    EXPECT_FALSE(checked.records);
    EXPECT_EQ(checked.recordCount(), 1u);
    std::string changed = testing::kFileTagHeader + line;
    if (sameSize)
      changed.replace(changed.size() - 4, 1, "Y");
    else
      changed += line;
    ASSERT_TRUE(writeFile(path, changed));
    struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);

    const ApplyResult result = applyImport(*fx.store, ImportTarget::FileTags, checked);

    EXPECT_EQ(result.error.fault, ImportFault::FileChanged);
    fx.expectUnchanged();
  }
}

// A large file is checked in slices on several threads: wherever its faults lie, the first of
// them in the file is the one named, as a check from the start names it.
TEST(ImportTest, TheFirstFaultOfALargeFileIsNamedWhereverItLies) {
  constexpr int kLines = 60000;
  std::vector<std::string> lines(kLines);
  for (int i = 0; i < kLines; ++i) {
    char hash[33];
    std::snprintf(hash, sizeof hash, "%032x", i);
    lines[i] = std::string(hash) + ",/mnt/d/p" + std::to_string(i) + ",t" + std::to_string(i % 9) +
               "+\r\n";
  }
  const std::string badHash = "0123,/x,a+\r\n";
  const std::string tooLong = std::string(kHash) + ",/" + std::string(300, 'p') + ",a+\r\n";
  const std::string notGbk = std::string(kHash) + ",/x\x81,a+\r\n";
  struct Fault {
    int at;  // record, 0-based; it stands on line at + 2
    const std::string* line;
  };
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    ImportFault named;
    int namedAt;
  };
  const Case cases[] = {
      {"one in the first record", {{0, &badHash}}, ImportFault::BadHash, 0},
      {"one in the last record", {{kLines - 1, &tooLong}}, ImportFault::TooLong, kLines - 1},
      {"one in the middle", {{kLines / 2 + 7, &notGbk}}, ImportFault::NotGbk, kLines / 2 + 7},
      {"a late one and an earlier one",
       {{kLines - 10, &badHash}, {kLines / 3, &tooLong}},
       ImportFault::TooLong,
       kLines / 3},
      {"two next to each other",
       {{40001, &notGbk}, {40000, &badHash}},
       ImportFault::BadHash,
       40000},
  };
  Filled fx;
  const std::string path = importPath(fx, ImportTarget::FileTags);
  auto fields = importFields(*fx.store, ImportTarget::FileTags);
  ASSERT_TRUE(fields);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> file = lines;
    for (const Fault& f : c.faults)
      file[static_cast<std::size_t>(f.at)] = *f.line;
    std::string bytes = testing::kFileTagHeader;
    for (const std::string& line : file)
      bytes += line;
    ASSERT_TRUE(writeFile(path, bytes));
    const CheckedImport checked = readAndCheck(path, ImportTarget::FileTags, *fields);
    EXPECT_EQ(checked.error.fault, c.named);
    EXPECT_EQ(checked.error.line, c.namedAt + 2);
  }
  // And without faults every record is counted.
  std::string bytes = testing::kFileTagHeader;
  for (const std::string& line : lines)
    bytes += line;
  ASSERT_TRUE(writeFile(path, bytes));
  const CheckedImport checked = readAndCheck(path, ImportTarget::FileTags, *fields);
  EXPECT_EQ(checked.error.fault, ImportFault::None);
  EXPECT_EQ(checked.recordCount(), static_cast<std::size_t>(kLines));
  fx.expectUnchanged();
}

// A new tree's texts against the stored tag strings: records that use a tag the tree lacks,
// with a few such tags, each once; a tag string cut at its width may end in the start of one.
TEST(LostTagsTest, CountsRecordsWhoseTagStringsTheNewTreeDoesNotCover) {
  StoreFixture fx;
  fx.addFileTag(kHash, "/a", "旧+新+");
  fx.addFileTag("", "/b", "新+");
  fx.addFileTag("", "/c", "");
  fx.addFileTag("", "/d", "旧+别的+旧+");
  fx.addFileTag("", "/e", std::string(510, 'x') + "+新");  // cut at 512 bytes
  const std::vector<std::string> tree = {testing::gbk("新"), std::string(510, 'x')};

  const LostTags lost = tagsLostBy(*fx.store, tree, 3);

  EXPECT_EQ(lost.records, 2);
  EXPECT_EQ(lost.examples, (std::vector<std::string>{testing::gbk("旧"), testing::gbk("别的")}));
  EXPECT_EQ(tagsLostBy(*fx.store, tree, 1).examples.size(), 1u);
}

TEST(MergeTest, MatchesTheTableAsItWasAndCountsWhatChanged) {
  StoreFixture fx;
  const std::string h1(32, '1');
  const std::string h2(32, '2');
  const std::string h3(32, '3');
  const std::string h4(32, '4');
  fx.addFileTag(h1, "/a", "old+");
  fx.addFileTag(h2, "/b", "keep+");
  fx.addFileTag(h1, "/a-copy", "old2+");  // the same content twice: both get the new tags
  fx.addFileTag("", "/u", "old+");
  fx.addFileTag("", "/v", "keep+");
  fx.addFileTag(h4, "/d", "same+");
  fx.addTag(-1, 0, "A");
  const Records tags = fx.records(schema::kTagTable);
  const std::string path = fx.dataFile("filetag.txt");
  ASSERT_TRUE(writeFile(path, kFileTagHeader + h1 + ",/elsewhere,first+\r\n" + h3 + ",/c,new+\r\n" +
                                  ",/u,new+\r\n" +  // empty hash: matched by path
                                  ",/w,new+\r\n" + h3 +
                                  ",/c2,again+\r\n" +  // new content twice: both kept
                                  h1 + ",/elsewhere,last+\r\n" + h4 +
                                  ",/d-moved,same+\r\n"));  // already has its tags

  ImportOutcome out = importFromPath(*fx.store, ImportTarget::FileTags, path);

  ASSERT_EQ(out.error.fault, ImportFault::None);
  EXPECT_EQ(out.counts.records, 7);
  EXPECT_EQ(out.counts.added, 3);
  EXPECT_EQ(out.counts.updated, 3);
  EXPECT_EQ(out.counts.unchanged, 1);
  EXPECT_EQ(fx.records(schema::kFileTagTable), (Records{{s(h1), s("/a"), s("last+")},
                                                        {s(h2), s("/b"), s("keep+")},
                                                        {s(h1), s("/a-copy"), s("last+")},
                                                        {s(""), s("/u"), s("new+")},
                                                        {s(""), s("/v"), s("keep+")},
                                                        {s(h4), s("/d"), s("same+")},
                                                        {s(h3), s("/c"), s("new+")},
                                                        {s(""), s("/w"), s("new+")},
                                                        {s(h3), s("/c2"), s("again+")}}));
  EXPECT_EQ(fx.records(schema::kTagTable), tags);
}

TEST(ImportTest, TableWithOtherFieldsIsRefused) {
  testing::TempDir dir;
  auto store = makeSqliteTableStore();
  const std::string table = dir.file("taglist.edb");
  const FieldDescription fields[] = {
      {"a", FieldType::Integer, 20}, {"b", FieldType::Integer, 20}, {"c", FieldType::Text, 20}};
  ASSERT_TRUE(store->createTable(table, fields));
  ASSERT_TRUE(store->openTable(table));
  ASSERT_TRUE(writeFile(dir.file("taglist.txt"), "a,b,c\r\n-1,0,x\r\n"));

  ImportOutcome out = importFromPath(*store, ImportTarget::Tags, dir.file("taglist.txt"));

  EXPECT_EQ(out.error.fault, ImportFault::NoSuchTable);
  ASSERT_TRUE(store->selectTable("taglist"));
  EXPECT_EQ(store->recordCount(), 0);
}

// A file of `count` records for the target: a flat list of tags, or distinct file records.
std::string bigFile(ImportTarget target, int count) {
  std::string out = target == ImportTarget::Tags ? kTagHeader : kFileTagHeader;
  char hash[33];
  for (int i = 0; i < count; ++i) {
    if (target == ImportTarget::Tags) {
      out += "-1," + std::to_string(i) + ",t" + std::to_string(i) + "\r\n";
    } else {
      std::snprintf(hash, sizeof hash, "%032x", i);
      out += std::string(hash) + ",/p/" + std::to_string(i) + ",t+\r\n";
    }
  }
  return out;
}

struct CancelCase {
  const char* name;
  ImportTarget target;
  ImportStage stage;
};

void PrintTo(const CancelCase& c, std::ostream* os) {
  *os << c.name;
}

class CancelTest : public ::testing::TestWithParam<CancelCase> {};

// Cancel part-way through a stage: for writing, after some records are already in the batch.
TEST_P(CancelTest, LeavesBothTablesAsTheyWere) {
  const CancelCase& c = GetParam();
  Filled fx;
  const std::string path = importPath(fx, c.target);
  ASSERT_TRUE(writeFile(path, bigFile(c.target, 50000)));
  int calls = 0;
  bool cancelled = false;
  auto progress = [&](ImportStage stage, std::uint64_t done, std::uint64_t total) {
    ++calls;
    EXPECT_LE(done, total);
    if (stage == c.stage && (stage != ImportStage::Writing || done > 0)) {
      cancelled = true;
      return false;
    }
    return true;
  };

  ImportOutcome out = importFromPath(*fx.store, c.target, path, progress);

  EXPECT_TRUE(cancelled);
  EXPECT_EQ(out.error.fault, ImportFault::Cancelled);
  EXPECT_EQ(fx.records(schema::kTagTable), fx.tags);
  EXPECT_EQ(fx.records(schema::kFileTagTable), fx.fileTags);
  // The store works on after the rollback.
  ImportOutcome again = importFromPath(*fx.store, c.target, path);
  EXPECT_EQ(again.error.fault, ImportFault::None);
  EXPECT_GE(calls, 1);
}

const CancelCase kCancelCases[] = {
    {"TagsWhileReading", ImportTarget::Tags, ImportStage::Reading},
    {"TagsWhileChecking", ImportTarget::Tags, ImportStage::Checking},
    {"TagsWhileWriting", ImportTarget::Tags, ImportStage::Writing},
    {"FileTagsWhileChecking", ImportTarget::FileTags, ImportStage::Checking},
    {"FileTagsWhileWriting", ImportTarget::FileTags, ImportStage::Writing},
};

INSTANTIATE_TEST_SUITE_P(Stages, CancelTest, ::testing::ValuesIn(kCancelCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ProgressElsewhereTest : public ::testing::TestWithParam<ImportTarget> {};

// While the window shows the progress, its clock runs between the calls and the status summary
// reads both tables' counts. The import must go on writing into its own table, where it was.
TEST_P(ProgressElsewhereTest, CountsReadDuringProgressDoNotMisdirectTheImport) {
  const ImportTarget target = GetParam();
  Filled plain;
  const std::string plainPath = importPath(plain, target);
  ASSERT_TRUE(writeFile(plainPath, bigFile(target, 50000)));
  ASSERT_EQ(importFromPath(*plain.store, target, plainPath).error.fault, ImportFault::None);

  Filled fx;
  const std::string path = importPath(fx, target);
  ASSERT_TRUE(writeFile(path, bigFile(target, 50000)));
  const std::string other =
      target == ImportTarget::Tags ? schema::kFileTagTable : schema::kTagTable;
  int writingCalls = 0;
  auto progress = [&](ImportStage stage, std::uint64_t, std::uint64_t) {
    writingCalls += stage == ImportStage::Writing;
    EXPECT_TRUE(fx.store->recordCountOf(other).has_value());
    EXPECT_TRUE(fx.store->recordCountOf(tableNameOf(target)).has_value());
    return true;
  };

  ImportOutcome out = importFromPath(*fx.store, target, path, progress);

  ASSERT_EQ(out.error.fault, ImportFault::None);
  EXPECT_GT(writingCalls, 1);
  EXPECT_EQ(fx.records(schema::kTagTable), plain.records(schema::kTagTable));
  EXPECT_EQ(fx.records(schema::kFileTagTable), plain.records(schema::kFileTagTable));
}

INSTANTIATE_TEST_SUITE_P(Targets, ProgressElsewhereTest,
                         ::testing::Values(ImportTarget::Tags, ImportTarget::FileTags),
                         [](const auto& info) {
                           return std::string(info.param == ImportTarget::Tags ? "Tags"
                                                                               : "FileTags");
                         });

}  // namespace
}  // namespace mirovane::maintenance
