// Records brought from another system keep paths such as D:\照片\a.jpg: they are still found by
// fingerprint and listed as stored, and the result list commands say why they cannot act on
// them instead of failing bare.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fileid/fingerprint.h"
#include "tagging/local_path.h"
#include "tagging/qt/file_tags.h"
#include "tagging/qt/result_list.h"
#include "tagging/qt/tag_search.h"
#include "tests/tagging/tagging_fixture.h"

namespace mirovane::tagging {
namespace {

using mirovane::testing::readFile;
using testing::FileTagRecord;
using testing::gbk;
using testing::TaggingTest;

TEST(PathOfThisSystem, OnlyAbsolutePathsFromTheRootAre) {
  struct Case {
    const char* utf8;
    bool local;
  };
  const Case cases[] = {
      {"/home/a/照片/a.jpg", true},
      {"/", true},
      {"D:\\照片\\2019\\a.jpg", false},
      {"d:/photos/a.jpg", false},
      {"\\\\server\\share\\a.jpg", false},
      {"照片/a.jpg", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isPathOfThisSystem(gbk(c.utf8)), c.local) << c.utf8;
}

class ForeignPathTest : public TaggingTest {
 protected:
  void SetUp() override {
    TaggingTest::SetUp();
    m_local = makeFile("a.jpg", "picture bytes");
    m_foreign = {fileid::computeFingerprint(m_local), gbk("D:\\照片\\2019\\a.jpg"), gbk("风景+")};
    addRecord(m_foreign);
    std::filesystem::create_directory(m_dir.file("target"));
  }
  QString notLocal() const {
    return QStringLiteral("该路径不是本机路径，请先修复路径：\nD:\\照片\\2019\\a.jpg");
  }
  std::string m_local;
  FileTagRecord m_foreign;
};

TEST_F(ForeignPathTest, FoundByFingerprintAndListedAsStored) {
  showSelectedFileTags(filesQ(), {"a.jpg"}, &m_edit, *m_store);
  EXPECT_EQ(m_edit.toPlainText(), QStringLiteral("风景+"));

  addTag(-1, "风景");
  searchByTags(*m_tree, &m_results, *m_store, m_dialogs);
  ASSERT_EQ(m_results.count(), 1);
  EXPECT_EQ(m_results.path(0), m_foreign.path);
  EXPECT_EQ(m_results.text(0), QStringLiteral("D:\\照片\\2019\\a.jpg"));
}

TEST_F(ForeignPathTest, CommandsSaySoAndChangeNothing) {
  const int foreign = appendResult(&m_results, m_foreign.path);
  m_results.setTicked(foreign, true);
  m_results.setTicked(appendResult(&m_results, gbk(m_local)), true);
  const QString target = QString::fromStdString(m_dir.file("target"));

  // Copy goes on with the other files and names the foreign one with the reason.
  m_dialogs.folderAnswers = {target};
  copyTickedFiles(&m_results, *m_store, m_dialogs);
  EXPECT_EQ(readFile(m_dir.file("target/a.jpg")), "picture bytes");
  ASSERT_EQ(m_dialogs.notices().size(), 1);
  EXPECT_EQ(m_dialogs.notices()[0],
            QStringLiteral("复制完毕，但以下文件未能复制：\n") + notLocal());
  std::filesystem::remove(m_dir.file("target/a.jpg"));

  // Move stops at the foreign path before anything is moved.
  m_dialogs.requests.clear();
  m_dialogs.folderAnswers = {target};
  moveTickedFiles(&m_results, *m_store, m_dialogs);
  EXPECT_EQ(m_dialogs.notices(), QStringList{notLocal()});
  EXPECT_TRUE(std::filesystem::exists(m_local));
  EXPECT_FALSE(std::filesystem::exists(m_dir.file("target/a.jpg")));
  EXPECT_EQ(records(), std::vector<FileTagRecord>{m_foreign});
  EXPECT_EQ(m_results.path(foreign), m_foreign.path);

  m_dialogs.requests.clear();
  m_results.setCurrentRow(0);
  openCurrentItem(&m_results, *m_store, m_dialogs);
  openCurrentFolder(&m_results, *m_store, m_dialogs);
  EXPECT_EQ(m_dialogs.notices(), (QStringList{notLocal(), notLocal()}));
  EXPECT_TRUE(m_dialogs.opened().isEmpty());
}

}  // namespace
}  // namespace mirovane::tagging
