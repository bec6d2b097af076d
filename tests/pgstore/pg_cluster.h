// A private PostgreSQL cluster for tests: initdb and pg_ctl from /usr/lib/postgresql/*/bin,
// run as an unprivileged user when the test runs as root, listening only on a Unix socket in
// a temporary folder of its own; stopped and removed when the object goes away. Not
// thread-safe.
#pragma once

#include <optional>
#include <string>

namespace mirovane::testing {

class PgCluster {
 public:
  PgCluster() = default;
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  // The folder holding initdb and pg_ctl; nullopt when PostgreSQL is not installed.
  static std::optional<std::string> binDir();

  // Creates and starts the cluster; false with *error on failure.
  bool start(std::string* error);
  // pg_ctl stop: "immediate" kills the server as a crash would; restart() brings it back.
  bool stop(const char* mode = "fast");
  bool restart();

  // A libpq connection string for the cluster's superuser, or for role.
  std::string conninfo(const std::string& role = kSuperuser) const;
  // Runs SQL as the superuser; false with *error on failure.
  bool runSql(const std::string& sql, std::string* error = nullptr) const;

  const std::string& folder() const { return m_folder; }

  static constexpr const char* kSuperuser = "mirovane_admin";

 private:
  bool pgCtl(const std::string& action, const std::string& mode);

  std::string m_bin;
  std::string m_folder;
  bool m_running = false;
};

// The cluster shared by the tests of one process, started at its first use and stopped at
// exit; null when PostgreSQL is not installed or the cluster could not start (*why tells).
PgCluster* sharedCluster(std::string* why);

// Skips the current test when PostgreSQL is not installed; fails it when it is but the
// shared cluster could not start.
#define MIROVANE_REQUIRE_CLUSTER(cluster)                                                         \
  std::string clusterProblem_;                                                                    \
  ::mirovane::testing::PgCluster* cluster = ::mirovane::testing::sharedCluster(&clusterProblem_); \
  if (cluster == nullptr && !::mirovane::testing::PgCluster::binDir().has_value())                \
    GTEST_SKIP() << clusterProblem_;                                                              \
  if (cluster == nullptr)                                                                         \
  FAIL() << clusterProblem_

}  // namespace mirovane::testing
