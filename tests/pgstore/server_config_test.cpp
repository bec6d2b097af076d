// Choosing a server library: server.conf's lines, a password others may read, the tool's
// options before the environment before the file, and how the status bar names a library.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "pgstore/server_config.h"
#include "tests/support/temp_dir.h"

namespace mirovane::testing {
namespace {

using pgstore::ConfigError;
using pgstore::ServerChoice;

// One server.conf, as text and file mode, with the outcome expected of it. conninfo and library
// are compared only when error is None, so the empty strings in the failing rows are not checked.
struct ConfCase {
  const char* name;
  const char* text;
  mode_t mode;
  ConfigError error;
  const char* conninfo;
  const char* library;
};

// In the second row the comment and the blank line are skipped, the spaces around "service=team"
// are dropped and "library=photos" replaces the default "main". In the third the first connection
// line is kept and "host=other" ignored. Mode matters only together with a password: 0644 passes
// for "host=db.example", while 0640 is already too open for "password=secret".
const ConfCase kConfs[] = {
    {"key_value", "host=db.example port=5433 dbname=tags\n", 0644, ConfigError::None,
     "host=db.example port=5433 dbname=tags", "main"},
    {"comments_blank_and_library", "# team library\n\n  service=team  \nlibrary=photos\n", 0644,
     ConfigError::None, "service=team", "photos"},
    {"uri_first_line_wins", "postgresql://db.example/tags\nhost=other\n", 0644, ConfigError::None,
     "postgresql://db.example/tags", "main"},
    {"password_private", "host=db password=secret\n", 0600, ConfigError::None,
     "host=db password=secret", "main"},
    {"password_readable_by_group", "host=db password=secret\n", 0640, ConfigError::PasswordExposed,
     "", ""},
    {"password_in_uri_readable", "postgresql://me:secret@db/tags\n", 0644,
     ConfigError::PasswordExposed, "", ""},
    {"only_comments", "# nothing\n\n", 0644, ConfigError::NoConnection, "", ""},
    {"unparsable", "host='unterminated\n", 0644, ConfigError::BadConnection, "", ""},
    {"empty_library", "host=db\nlibrary=\n", 0644, ConfigError::BadLibrary, "", ""},
};

class ConfTest : public ::testing::TestWithParam<ConfCase> {};

TEST_P(ConfTest, ReadsTheFileOrSaysWhyNot) {
  const ConfCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("server.conf");
  ASSERT_TRUE(writeFile(path, c.text));
  // Set explicitly, so that the mode under test does not depend on the umask.
  ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
  const ServerChoice choice = pgstore::serverFromDataDir(dir.path());
  // Holds for the failing rows too: a file that is present but unusable still means a server was
  // chosen, so a caller can tell it from having no file.
  EXPECT_TRUE(choice.onServer);
  EXPECT_EQ(choice.error, c.error);
  if (c.error == ConfigError::None) {
    EXPECT_EQ(choice.server.conninfo, c.conninfo);
    EXPECT_EQ(choice.server.library, c.library);
    EXPECT_EQ(pgstore::configErrorText(choice), "");
  } else {
    const std::string text = pgstore::configErrorText(choice);
    EXPECT_NE(text.find(path), std::string::npos) << text;
  }
  if (c.error == ConfigError::PasswordExposed) {
    EXPECT_NE(pgstore::configErrorText(choice).find("密码"), std::string::npos);
  }
}

// The row's name becomes the end of the test's name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ConfTest, ::testing::ValuesIn(kConfs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServerChoiceTest, NoFileMeansTheDataFolder) {
  TempDir dir;
  const ServerChoice choice = pgstore::serverFromDataDir(dir.path());
  EXPECT_FALSE(choice.onServer);
  EXPECT_EQ(choice.error, ConfigError::None);
  EXPECT_EQ(pgstore::libraryDescription(choice, dir.path()), "本地数据目录：" + dir.path());
}

// Each step adds a stronger source and leaves the weaker ones in place, so a pass shows precedence
// and not just that the source is read.
TEST(ServerChoiceTest, ToolOptionsComeBeforeTheEnvironmentBeforeTheFile) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("server.conf"), "host=from-file\nlibrary=file-lib\n"));
  ::unsetenv("MIROVANE_SERVER");
  ::unsetenv("MIROVANE_LIBRARY");
  ServerChoice choice = pgstore::serverForTool(std::nullopt, std::nullopt, dir.path());
  // EXPECT rather than ASSERT from here on: a mismatch must still reach the unsetenv calls at the
  // end, or the variables would leak into later tests of this process.
  EXPECT_EQ(choice.server.conninfo, "host=from-file");
  EXPECT_EQ(choice.server.library, "file-lib");

  ::setenv("MIROVANE_SERVER", "host=from-env", 1);
  ::setenv("MIROVANE_LIBRARY", "env-lib", 1);
  choice = pgstore::serverForTool(std::nullopt, std::nullopt, dir.path());
  EXPECT_EQ(choice.server.conninfo, "host=from-env");
  EXPECT_EQ(choice.server.library, "env-lib");

  // Both environment variables are still set here, so the options have to win over them as well as
  // over the file.
  choice = pgstore::serverForTool(std::string("host=from-option port=6000 dbname=t"),
                                  std::string("opt-lib"), dir.path());
  EXPECT_EQ(choice.server.conninfo, "host=from-option port=6000 dbname=t");
  EXPECT_EQ(choice.server.library, "opt-lib");
  EXPECT_EQ(pgstore::libraryDescription(choice, dir.path()),
            "服务器 from-option:6000/t，库 opt-lib");
  ::unsetenv("MIROVANE_SERVER");
  ::unsetenv("MIROVANE_LIBRARY");
}

}  // namespace
}  // namespace mirovane::testing
