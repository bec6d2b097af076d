/*
 * Sets up a throwaway PostgreSQL server for tests and removes it again. start() finds the
 * binaries, makes a temporary folder, runs initdb there and goes through restart() to pg_ctl; both
 * programs run through runAs(), which drops root and logs their output in that folder. m_folder
 * and m_running tell the destructor what is left to undo. sharedCluster() keeps one such server
 * for the whole process.
 */
#include "tests/pgstore/pg_cluster.h"

#include <libpq-fe.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace mirovane::testing {
namespace {

// Runs argv as the unprivileged user when we are root (initdb and the server refuse root),
// without a shell; output to logFile. True on exit status 0.
bool runAs(const std::vector<std::string>& argv, const std::string& logFile) {
  const struct passwd* nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
  // The child's stdout is redirected, which would write out what the parent has buffered.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0)
    return false;
  if (pid == 0) {
    // The group goes first: after setuid the process no longer has the right to change it.
    if (nobody != nullptr && (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0))
      ::_exit(126);
    // Opened after the switch of user, so the log belongs to that user and later runs can append
    // to it.
    if (FILE* log = std::freopen(logFile.c_str(), "a", stdout)) {
      (void)log;
      ::dup2(::fileno(stdout), 2);
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    // execv wants a null pointer at the end and does no PATH search, so argv[0] must be a full
    // path.
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::optional<std::string> PgCluster::binDir() {
  std::error_code ec;
  std::optional<std::string> best;
  // With ec, a missing folder gives an empty loop, and so nullopt, instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string bin = entry.path().string() + "/bin";
    // Paths compare as text: with 15 and 16 installed, the one ending in 16/bin wins.
    if (::access((bin + "/initdb").c_str(), X_OK) == 0 &&
        ::access((bin + "/pg_ctl").c_str(), X_OK) == 0 && (!best || bin > *best))
      best = bin;
  }
  return best;
}

PgCluster::~PgCluster() {
  if (m_running)
    stop("immediate");
  if (!m_folder.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);
  }
}

bool PgCluster::start(std::string* error) {
  std::optional<std::string> bin = binDir();
  if (!bin) {
    *error = "PostgreSQL is not installed (no initdb under /usr/lib/postgresql/*/bin)";
    return false;
  }
  m_bin = *bin;
  std::string pattern = (std::filesystem::temp_directory_path() / "mirovane-pg-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    *error = "cannot make a temporary folder";
    return false;
  }
  // mkdtemp has filled in the X's in place. Stored at once, so that the destructor removes the
  // folder even when a later step fails.
  m_folder = pattern;
  if (::geteuid() == 0) {
    const struct passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr || ::chown(m_folder.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      *error = "cannot hand the cluster folder to user nobody";
      return false;
    }
  }
  ::chmod(m_folder.c_str(), 0700);
  if (!runAs({m_bin + "/initdb", "-D", m_folder + "/data", "-U", kSuperuser, "-A", "trust",
              "--no-sync", "-E", "UTF8", "--locale=C"},
             m_folder + "/initdb.log")) {
    *error = "initdb failed, see " + m_folder + "/initdb.log";
    return false;
  }
  if (!restart()) {
    *error = "the server did not start, see " + m_folder + "/server.log";
    return false;
  }
  return true;
}

bool PgCluster::pgCtl(const std::string& action, const std::string& mode) {
  std::vector<std::string> argv = {m_bin + "/pg_ctl", "-D", m_folder + "/data", "-w", "-s"};
  if (action == "start") {
    // Everything after -o is one argument, which pg_ctl hands to the server: -k puts the socket in
    // the cluster's folder, and the empty listen_addresses turns TCP off. Losing fsync costs
    // nothing for data that is thrown away.
    argv.insert(argv.end(),
                {"-l", m_folder + "/server.log", "-o",
                 "-k " + m_folder + " -c listen_addresses= -c fsync=off -c max_connections=60"});
  } else {
    argv.insert(argv.end(), {"-m", mode});
  }
  argv.push_back(action);
  return runAs(argv, m_folder + "/pg_ctl.log");
}

bool PgCluster::stop(const char* mode) {
  const bool ok = pgCtl("stop", mode);
  // After a failed stop m_running stays true, so the destructor tries once more.
  if (ok)
    m_running = false;
  return ok;
}

bool PgCluster::restart() {
  m_running = pgCtl("start", "");
  return m_running;
}

std::string PgCluster::conninfo(const std::string& role) const {
  // A host that starts with a slash is a socket folder to libpq; the port is then just part of the
  // socket's file name, so clusters in different folders do not clash.
  return "host=" + m_folder + " port=5432 dbname=postgres user=" + role + " connect_timeout=5";
}

bool PgCluster::runSql(const std::string& sql, std::string* error) const {
  PGconn* conn = PQconnectdb(conninfo().c_str());
  bool ok = PQstatus(conn) == CONNECTION_OK;
  if (ok) {
    PGresult* r = PQexec(conn, sql.c_str());
    ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
  }
  // The message belongs to conn and must be copied before PQfinish frees it.
  if (!ok && error)
    *error = PQerrorMessage(conn);
  PQfinish(conn);
  return ok;
}

PgCluster* sharedCluster(std::string* why) {
  static std::unique_ptr<PgCluster> cluster;
  static std::string problem;
  static bool tried = false;
  if (!tried) {
    // Set before the attempt, so a failed start is not repeated for each test; later callers get
    // the same null and the kept problem text.
    tried = true;
    cluster = std::make_unique<PgCluster>();
    if (!cluster->start(&problem))
      cluster.reset();
  }
  if (!cluster && why)
    *why = problem;
  return cluster.get();
}

}  // namespace mirovane::testing
