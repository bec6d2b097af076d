// A thin owner of a libpq connection and its results: statements always with bound parameters,
// errors turned into the store's small error values. Not thread-safe: one thread per object.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "library/table_store.h"

namespace mirovane::pgstore {

// One statement parameter: text (UTF-8), or raw bytes sent in binary form (bytea).
struct Param {
  std::string value;
  bool binary = false;

  static Param text(std::string_view v) { return {std::string(v), false}; }
  static Param bytes(std::string_view v) { return {std::string(v), true}; }
  static Param number(std::int64_t v) { return {std::to_string(v), false}; }
};

class Result {
 public:
  Result() = default;
  explicit Result(PGresult* r) : m_result(r) {}
  Result(Result&& other) noexcept : m_result(other.m_result) { other.m_result = nullptr; }
  Result& operator=(Result&& other) noexcept {
    if (this != &other) {
      PQclear(m_result);
      m_result = other.m_result;
      other.m_result = nullptr;
    }
    return *this;
  }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ~Result() { PQclear(m_result); }

  bool ok() const {
    const ExecStatusType s = PQresultStatus(m_result);
    return m_result != nullptr && (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK);
  }
  int rows() const { return PQntuples(m_result); }
  // Rows a command changed.
  long affected() const { return m_result ? std::strtol(PQcmdTuples(m_result), nullptr, 10) : 0; }
  bool isNull(int row, int column) const { return PQgetisnull(m_result, row, column) != 0; }
  std::string_view bytes(int row, int column) const {
    return {PQgetvalue(m_result, row, column),
            static_cast<std::size_t>(PQgetlength(m_result, row, column))};
  }
  // Text-format integers.
  std::int64_t number(int row, int column) const;
  // Binary-format values.
  std::int64_t int8(int row, int column) const;
  std::int32_t int4(int row, int column) const;
  bool boolean(int row, int column) const { return bytes(row, column) == std::string_view("\1"); }
  std::string sqlState() const;
  std::string message() const;
  PGresult* get() const { return m_result; }

 private:
  PGresult* m_result = nullptr;
};

class Connection {
 public:
  Connection() = default;
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects (again, when connected before); false with detail() set.
  bool open(const std::string& conninfo);
  void close();
  bool isOpen() const { return m_conn != nullptr && PQstatus(m_conn) == CONNECTION_OK; }
  PGconn* get() const { return m_conn; }

  // Runs one statement; results in text form, or binary when binaryResult.
  Result run(const char* sql, const std::vector<Param>& params = {}, bool binaryResult = false);

  struct Statement {
    const char* sql;
    std::vector<Param> params;
    bool binaryResult = false;
  };
  // Runs the statements one after another on the server in one round trip; a statement after
  // a failed one is not run (its result is not ok). One result per statement.
  std::vector<Result> runAll(const std::vector<Statement>& statements);
  // The next statement run opens a transaction (BEGIN) first, in the same round trip; a
  // COMMIT or ROLLBACK that comes first instead ends nothing and costs nothing.
  void beginWithNextStatement() { m_beginPending = true; }
  // Runs a statement without parameters and results; false on failure.
  bool command(const char* sql);

  // Why the last failure happened, as the store reports it, and the server's text (UTF-8).
  StoreError error() const { return m_error; }
  const std::string& detail() const { return m_detail; }
  // Takes the failure of result r (or of the connection when r is null) as the last failure;
  // right names the privilege the statement needs, for a refusal.
  void noteFailure(const Result& r, std::string_view right = {});

 private:
  PGconn* m_conn = nullptr;
  bool m_beginPending = false;
  StoreError m_error = StoreError::None;
  std::string m_detail;
};

// The value of key in a connection string (after libpq's own parsing), or "" when it has none
// or the string does not parse; *parsed tells which.
std::string conninfoValue(const std::string& conninfo, const char* key, bool* parsed = nullptr);

}  // namespace mirovane::pgstore
