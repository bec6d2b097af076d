// A whole library written without quoting on another machine, brought into this program's
// tables and written back out as this program's export.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fileid/fingerprint.h"
#include "library/schema.h"
#include "maintenance/plain_format.h"
#include "maintenance/text_export.h"
#include "maintenance/text_import.h"
#include "tests/cli/cli_fixture.h"
#include "tests/maintenance/plain_export.h"
#include "tests/support/gbk.h"
#include "tests/support/store_fixture.h"

namespace mirovane::maintenance {
namespace {

using testing::gbk;
using testing::PlainFileRow;
using testing::PlainTagRow;
using testing::Records;

// The library as the other machine holds it, and the same files' contents placed here.
struct OtherLibrary {
  std::vector<PlainTagRow> tags;
  std::vector<PlainFileRow> files;
  std::vector<std::string> localPaths;  // here, UTF-8: where files[i]'s content lies
  std::vector<std::string> keptPaths;   // files[i].path as it must arrive here
  std::vector<std::string> keptTags;    // files[i].tags as it must arrive here
};

OtherLibrary otherLibrary(const testing::TempDir& tree) {
  OtherLibrary lib;
  // "x" and ten two-byte characters: stored as 20 bytes ending in half a character.
  const std::string longTag = gbk("x风景人物风景人物风景");
  const std::string longTagKept = gbk("x风景人物风景人物风");
  lib.tags = {{-1, 0, gbk("风景")}, {0, 1, gbk("山,水")}, {0, 2, gbk("晴\r\n天")},
              {-1, 3, gbk("人物")}, {3, 4, longTag},      {-1, 5, gbk("家")}};
  // 105 bytes, then 49 two-byte characters: stored as 200 bytes ending in half a character.
  std::string cutPath = gbk("D:\\长路径\\") + std::string(95, 'p');
  for (int i = 0; i < 49; ++i)
    cutPath += gbk("照");
  struct File {
    std::string path;
    std::string tags;
    std::string keptTags;  // when it differs from tags
  };
  const std::vector<File> files = {
      {gbk("D:\\照片\\2019\\a.jpg"), gbk("风景+人物+"), ""},
      {gbk("D:\\照片\\2019\\山,水.jpg"), gbk("山,水+家+"), ""},
      {gbk("E:\\文档\\b,c,d.txt"), gbk("晴\r\n天+"), ""},
      {gbk("D:\\照片\\x.png"), longTag.substr(0, 20) + "+" + gbk("家+"),
       longTagKept + "+" + gbk("家+")},
      // A tag of an older tree, no longer in the tag table: both splits give a tag string.
      {gbk("D:\\旧,照片\\y.png"), gbk("旧标签+"), ""},
      {cutPath, gbk("家+"), ""},
      {gbk("C:\\空.txt"), "", ""},
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string folder = tree.file("照片/" + std::to_string(i));
    std::filesystem::create_directories(folder);
    const std::string local = folder + "/文件" + std::to_string(i) + ".bin";
    EXPECT_TRUE(testing::writeFile(local, "content " + std::to_string(i) + std::string(i, 'z')));
    lib.files.push_back({fileid::computeFingerprint(local), files[i].path, files[i].tags});
    lib.localPaths.push_back(local);
    lib.keptPaths.emplace_back(testing::storedText(files[i].path, schema::kPathWidth));
    lib.keptTags.push_back(files[i].keptTags.empty() ? files[i].tags : files[i].keptTags);
  }
  // The cut path loses the half character it ends in.
  lib.keptPaths[5].pop_back();
  return lib;
}

// Imports the library's two files as the import buttons read them, tag table first.
void importPlainLibrary(TableStore& store, const OtherLibrary& lib,
                        std::optional<PlainCounts>& tagPlain,
                        std::optional<PlainCounts>& filePlain) {
  auto tagFields = importFields(store, ImportTarget::Tags);
  ASSERT_TRUE(tagFields);
  CheckedImport tags = checkImport(testing::plainTagList(lib.tags), ImportTarget::Tags, *tagFields);
  ASSERT_TRUE(tags.records) << static_cast<int>(tags.error.fault) << " line " << tags.error.line;
  tagPlain = tags.plain;
  ASSERT_EQ(applyImport(store, ImportTarget::Tags, *tags.records).error.fault, ImportFault::None);

  auto fileFields = importFields(store, ImportTarget::FileTags);
  ASSERT_TRUE(fileFields);
  CheckedImport files = checkImport(testing::plainFileTags(lib.files), ImportTarget::FileTags,
                                    *fileFields, {}, tagTableTexts(store));
  ASSERT_TRUE(files.records) << static_cast<int>(files.error.fault) << " line " << files.error.line;
  filePlain = files.plain;
  ApplyResult merged = applyImport(store, ImportTarget::FileTags, *files.records);
  ASSERT_EQ(merged.error.fault, ImportFault::None);
  EXPECT_EQ(merged.counts.added, static_cast<std::int64_t>(lib.files.size()));
}

Records parsedExport(const std::string& path, ImportTarget target,
                     std::span<const FieldDescription> fields) {
  CheckedImport parsed = checkImport(testing::readFile(path), target, fields);
  EXPECT_TRUE(parsed.records.has_value())
      << static_cast<int>(parsed.error.fault) << " line " << parsed.error.line;
  Records out;
  if (!parsed.records)
    return out;
  for (std::size_t r = 0; r < parsed.records->recordCount(); ++r) {
    std::vector<FieldValue> values;
    parsed.records->record(r, values);
    out.push_back(values);
  }
  return out;
}

TEST(PlainLibrary, ImportsAndLeavesAsOurExportWithTheSameHashesAndTagStrings) {
  testing::StoreFixture fx;
  testing::TempDir tree;
  const OtherLibrary lib = otherLibrary(tree);
  TableStore& store = *fx.store;
  std::optional<PlainCounts> tagPlain;
  std::optional<PlainCounts> filePlain;
  importPlainLibrary(store, lib, tagPlain, filePlain);
  if (HasFatalFailure())
    return;
  ASSERT_TRUE(tagPlain);
  EXPECT_EQ(tagPlain->records, 6);
  EXPECT_EQ(tagPlain->reshaped, 2);
  EXPECT_EQ(tagPlain->cutDropped, 1);
  ASSERT_TRUE(filePlain);
  EXPECT_EQ(filePlain->records, 7);
  EXPECT_EQ(filePlain->ambiguous, 1);
  EXPECT_EQ(filePlain->cutDropped, 2);

  auto tagFields = importFields(store, ImportTarget::Tags);
  auto fileFields = importFields(store, ImportTarget::FileTags);
  ASSERT_TRUE(tagFields && fileFields);
  ASSERT_TRUE(exportTable(store, schema::kTagTable, fx.dataFile(schema::kTagExportFile)).ok());
  ASSERT_TRUE(
      exportTable(store, schema::kFileTagTable, fx.dataFile(schema::kFileTagExportFile)).ok());

  Records tagOut =
      parsedExport(fx.dataFile(schema::kTagExportFile), ImportTarget::Tags, *tagFields);
  ASSERT_EQ(tagOut.size(), lib.tags.size());
  for (std::size_t i = 0; i < lib.tags.size(); ++i) {
    std::string expected(testing::storedText(lib.tags[i].text, schema::kTagTextWidth));
    if (i == 4)
      expected.pop_back();  // the half character the cut left
    EXPECT_EQ(tagOut[i],
              (std::vector<FieldValue>{lib.tags[i].parentId, lib.tags[i].ownId, expected}))
        << i;
  }
  Records fileOut =
      parsedExport(fx.dataFile(schema::kFileTagExportFile), ImportTarget::FileTags, *fileFields);
  ASSERT_EQ(fileOut.size(), lib.files.size());
  for (std::size_t i = 0; i < lib.files.size(); ++i) {
    EXPECT_EQ(fileOut[i],
              (std::vector<FieldValue>{lib.files[i].hash, lib.keptPaths[i], lib.keptTags[i]}))
        << i;
  }
}

// Our own export goes through our reader untouched, even where it has no quoted field.
TEST(PlainLibrary, OurOwnExportIsNotReadAsPlain) {
  testing::StoreFixture fx;
  fx.addFileTag("0123456789abcdef0123456789abcdef", "/home/a/照片.jpg", "风景+");
  fx.addFileTag("fedcba9876543210fedcba9876543210", "/home/a/b,c.jpg", "a\r\nb+");
  const std::string path = fx.dataFile(schema::kFileTagExportFile);
  ASSERT_TRUE(exportTable(*fx.store, schema::kFileTagTable, path).ok());
  auto fields = importFields(*fx.store, ImportTarget::FileTags);
  ASSERT_TRUE(fields);
  CheckedImport parsed = checkImport(testing::readFile(path), ImportTarget::FileTags, *fields);
  ASSERT_TRUE(parsed.records);
  EXPECT_FALSE(parsed.plain);
  EXPECT_EQ(parsed.records->text(1, 1), gbk("/home/a/b,c.jpg"));
  EXPECT_EQ(parsed.records->text(1, 2), "a\r\nb+");
}

}  // namespace
}  // namespace mirovane::maintenance

namespace mirovane::maintenance {
namespace {

// The library brought in by the command-line tool: both files imported, then the files lie
// here under other names; repair points every record at its file by fingerprint, and nothing
// is left missing.
TEST(PlainLibrary, ImportedThenRepairedByTheCommandLineTool) {
  testing::StoreFixture fx;
  testing::TempDir tree;
  const OtherLibrary lib = otherLibrary(tree);
  ASSERT_TRUE(
      testing::writeFile(fx.dataFile(schema::kTagExportFile), testing::plainTagList(lib.tags)));
  ASSERT_TRUE(testing::writeFile(fx.dataFile(schema::kFileTagExportFile),
                                 testing::plainFileTags(lib.files)));
  const testing::CliFixture cli;
  const std::string data = fx.dataFile("");
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--data", data});
    return cli.runRaw(args);
  };

  testing::CliRun import = run({"import", "tags", "--yes"});
  ASSERT_EQ(import.status, 0) << import.err;
  PlainCounts tagCounts{6, 2, 0, 1, 1};
  EXPECT_NE(import.out.find(plainSummary(tagCounts)), std::string::npos) << import.out;
  import = run({"import", "files", "--yes"});
  ASSERT_EQ(import.status, 0) << import.err;
  PlainCounts fileCounts{7, 3, 1, 2, 1};
  EXPECT_NE(import.out.find(plainSummary(fileCounts)), std::string::npos) << import.out;

  testing::CliRun missing = run({"missing"});
  ASSERT_EQ(missing.status, 0) << missing.err;
  EXPECT_EQ(testing::lines(missing.out).size(), lib.files.size()) << missing.out;

  testing::CliRun repair = run({"repair", tree.path()});
  ASSERT_EQ(repair.status, 0) << repair.err;
  EXPECT_EQ(testing::lines(repair.out).size(), lib.files.size()) << repair.out;

  fx.reopen();
  Records records = fx.records(schema::kFileTagTable);
  ASSERT_EQ(records.size(), lib.files.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i],
              (std::vector<FieldValue>{lib.files[i].hash, gbk(lib.localPaths[i]), lib.keptTags[i]}))
        << i;
  }
  missing = run({"missing"});
  EXPECT_EQ(missing.status, 0) << missing.err;
  EXPECT_EQ(missing.out, "");
}

}  // namespace
}  // namespace mirovane::maintenance
