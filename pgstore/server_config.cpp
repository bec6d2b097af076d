/*
 * Builds a ServerChoice from the settings file, or from options and environment, and turns it into
 * text for messages and the status bar. Both builders fill in the connection string and library
 * name first and then pass them through check(), which relies on error still being None. Failures
 * are returned in error and detail, not thrown, so a caller must look at error before using the
 * server settings.
 */
#include "pgstore/server_config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "pgstore/pg_connection.h"

namespace mirovane::pgstore {
namespace {

// Counted in bytes: a name of 3-byte UTF-8 characters fits up to 66 of them (198 bytes).
constexpr std::size_t kMaxLibraryName = 200;

std::string trimmed(const std::string& s) {
  // "\r" is stripped too, so a file with CRLF line ends reads the same as one with LF.
  const std::size_t start = s.find_first_not_of(" \t\r");
  if (start == std::string::npos)
    return "";
  const std::size_t end = s.find_last_not_of(" \t\r");
  return s.substr(start, end - start + 1);
}

bool holdsPassword(const std::string& conninfo) {
  return !conninfoValue(conninfo, "password").empty();
}

// Checks the connection string and the library name of a choice.
void check(ServerChoice& choice) {
  // Tested apart because libpq parses an empty string without complaint.
  if (choice.server.conninfo.empty()) {
    choice.error = ConfigError::NoConnection;
    return;
  }
  // libpq allocates both the message and the option array, so each is freed here. A null result
  // with no message means it ran out of memory; detail then stays empty.
  char* reason = nullptr;
  PQconninfoOption* options = PQconninfoParse(choice.server.conninfo.c_str(), &reason);
  if (options == nullptr) {
    choice.error = ConfigError::BadConnection;
    choice.detail = reason ? trimmed(reason) : "";
  }
  if (reason)
    PQfreemem(reason);
  if (options)
    PQconninfoFree(options);
  // The None test keeps a connection error from being replaced by a library error.
  if (choice.error == ConfigError::None &&
      (choice.server.library.empty() || choice.server.library.size() > kMaxLibraryName))
    choice.error = ConfigError::BadLibrary;
}

}  // namespace

ServerChoice serverFromDataDir(const std::string& dataDir) {
  ServerChoice choice;
  const std::string path = dataDir + "/" + kServerConfFile;
  choice.source = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return choice;
  choice.onServer = true;
  std::ifstream in(path);
  if (!in) {
    choice.error = ConfigError::Unreadable;
    choice.detail = std::strerror(errno);
    return choice;
  }
  std::string line;
  bool haveConnection = false;
  while (std::getline(in, line)) {
    line = trimmed(line);
    if (line.empty() || line[0] == '#')
      continue;
    // Tested before the connection line, so the library may be named above or below it. The match
    // is exact: "library = x" would be taken as a connection line.
    if (line.rfind("library=", 0) == 0) {
      // 8 is the length of "library="; "library= photos" gives "photos". The last such line wins,
      // and an empty one replaces the default and is then refused by check().
      choice.server.library = trimmed(line.substr(8));
    } else if (!haveConnection) {
      choice.server.conninfo = line;
      haveConnection = true;
    }
  }
  check(choice);
  // Comes after check() so that the password is looked up in a string libpq could parse. Mode 0640
  // leaves the group read bit set and is refused; 0600 passes.
  if (choice.error == ConfigError::None && holdsPassword(choice.server.conninfo) &&
      (st.st_mode & (S_IRGRP | S_IROTH)) != 0)
    choice.error = ConfigError::PasswordExposed;
  return choice;
}

ServerChoice serverForTool(const std::optional<std::string>& server,
                           const std::optional<std::string>& library, const std::string& dataDir) {
  // An empty variable counts as unset, while an option given as an empty string counts as given
  // and ends in NoConnection.
  const char* envServer = std::getenv("MIROVANE_SERVER");
  const char* envLibrary = std::getenv("MIROVANE_LIBRARY");
  ServerChoice choice;
  if (server) {
    choice.source = "--server";
    choice.server.conninfo = *server;
  } else if (envServer != nullptr && *envServer != '\0') {
    choice.source = "MIROVANE_SERVER";
    choice.server.conninfo = envServer;
  } else {
    choice = serverFromDataDir(dataDir);
    // An error in the file is returned before any library override, and an override alone does not
    // turn a local data folder into a server.
    if (!choice.onServer || choice.error != ConfigError::None)
      return choice;
  }
  choice.onServer = true;
  if (library)
    choice.server.library = *library;
  else if (envLibrary != nullptr && *envLibrary != '\0')
    choice.server.library = envLibrary;
  // Needed also for a choice from the file, whose library name may just have been replaced.
  check(choice);
  return choice;
}

std::string configErrorText(const ServerChoice& choice) {
  std::string text;
  switch (choice.error) {
    case ConfigError::None:
      return "";
    case ConfigError::Unreadable:
      text = "无法读取服务器设置 " + choice.source;
      break;
    case ConfigError::NoConnection:
      text = "服务器设置 " + choice.source + " 中没有连接字符串";
      break;
    case ConfigError::BadConnection:
      text = "服务器设置 " + choice.source + " 中的连接字符串无法识别";
      break;
    case ConfigError::PasswordExposed:
      text = "服务器设置 " + choice.source +
             " 含有密码，但其他用户也能读取该文件，已拒绝使用（请执行 chmod 600，或把密码移到 "
             "~/.pgpass）";
      break;
    case ConfigError::BadLibrary:
      text = "服务器设置 " + choice.source + " 中的库名为空或过长";
      break;
  }
  if (!choice.detail.empty())
    text += "（" + choice.detail + "）";
  return text;
}

std::string libraryDescription(const ServerChoice& choice, const std::string& dataDir) {
  if (!choice.onServer)
    return "本地数据目录：" + dataDir;
  // Only these four keywords are shown, never the whole string, which may hold a password. With
  // host=db port=5433 dbname=media and library main the text is "服务器 db:5433/media，库 main".
  const std::string service = conninfoValue(choice.server.conninfo, "service");
  std::string where = conninfoValue(choice.server.conninfo, "host");
  const std::string port = conninfoValue(choice.server.conninfo, "port");
  const std::string db = conninfoValue(choice.server.conninfo, "dbname");
  if (!service.empty())
    where = "service=" + service + (where.empty() ? "" : " " + where);
  if (where.empty())
    where = "localhost";
  if (!port.empty())
    where += ":" + port;
  if (!db.empty())
    where += "/" + db;
  return "服务器 " + where + "，库 " + choice.server.library;
}

}  // namespace mirovane::pgstore
