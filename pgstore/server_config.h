// Which library the program and the command-line tool use: the tables in the data folder, or
// a library on a server named by <data>/server.conf or, for the tool, by --server/--library
// or MIROVANE_SERVER/MIROVANE_LIBRARY. Pure apart from reading the file and the environment;
// thread-safe.
//
// server.conf: the first line that is neither empty nor a "#" comment is a libpq connection
// string (key=value form or a URI, service= included); a line "library=NAME" names the
// library (default "main"). Credentials come as libpq finds them (~/.pgpass, a service file,
// the environment); a file that holds a password is refused when others may read it.
#pragma once

#include <optional>
#include <string>

#include "pgstore/pg_table_store.h"

namespace mirovane::pgstore {

inline constexpr const char* kServerConfFile = "server.conf";

enum class ConfigError {
  None,
  Unreadable,       // the file exists but cannot be read (detail: the system's reason)
  NoConnection,     // no connection line
  BadConnection,    // libpq does not parse the connection line (detail: its reason)
  PasswordExposed,  // holds a password and group or others may read it
  BadLibrary,       // an empty or over-long library name
};

struct ServerChoice {
  bool onServer = false;
  ServerLibrary server;
  std::string source;  // the file or the option it came from, for messages
  ConfigError error = ConfigError::None;
  std::string detail;
};

// From <dataDir>/server.conf; onServer false (and no error) when there is no such file.
ServerChoice serverFromDataDir(const std::string& dataDir);

// For the tool: the options when given, else the environment, else server.conf in dataDir.
// An empty optional means the option was not given.
ServerChoice serverForTool(const std::optional<std::string>& server,
                           const std::optional<std::string>& library, const std::string& dataDir);

// Why a choice is refused, in Chinese (UTF-8); "" when it is not.
std::string configErrorText(const ServerChoice& choice);

// How the status bar names the open library: the data folder, or server and library.
std::string libraryDescription(const ServerChoice& choice, const std::string& dataDir);

}  // namespace mirovane::pgstore
