/*
 * Wraps a libpq connection and its results: opening, running statements, reading values and
 * mapping failures to StoreError. run sends one statement and runAll several in a pipeline, in one
 * round trip where possible. A pending BEGIN is held back in m_beginPending and sent along with
 * the first statement that follows. Failures end in m_error and m_detail, set by open and
 * noteFailure; run and runAll only return results, so their callers must check them.
 */
#include "pgstore/pg_connection.h"

#include <arpa/inet.h>

#include <cstring>

#include "pgstore/libpq_on_demand.h"

namespace mirovane::pgstore {

// For results in text format; an SQL NULL reads as an empty string and so gives 0.
std::int64_t Result::number(int row, int column) const {
  return std::strtoll(PQgetvalue(m_result, row, column), nullptr, 10);
}

// For binary results, which arrive highest byte first: the last bytes 01 02 after zeros give (1 <<
// 8) | 2 = 258. The cast to unsigned char keeps a byte such as FF from spreading its sign over the
// higher bits. Values shorter than 8 bytes are not sign-extended.
std::int64_t Result::int8(int row, int column) const {
  const std::string_view b = bytes(row, column);
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8 && i < b.size(); ++i)
    v = (v << 8) | static_cast<unsigned char>(b[i]);
  return static_cast<std::int64_t>(v);
}

// Gives 0 unless the value has exactly 4 bytes. memcpy avoids reading through a misaligned
// pointer, and ntohl turns network order into the machine's: FF FF FF FF becomes -1.
std::int32_t Result::int4(int row, int column) const {
  const std::string_view b = bytes(row, column);
  std::uint32_t v = 0;
  if (b.size() == 4)
    std::memcpy(&v, b.data(), 4);
  return static_cast<std::int32_t>(ntohl(v));
}

// Empty for errors raised by libpq itself, which carry no code; noteFailure relies on this to
// recognise them.
std::string Result::sqlState() const {
  const char* s = m_result ? PQresultErrorField(m_result, PG_DIAG_SQLSTATE) : nullptr;
  return s ? s : "";
}

std::string Result::message() const {
  const char* s = m_result ? PQresultErrorField(m_result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  return s ? s : "";
}

bool Connection::open(const std::string& conninfo) {
  close();
  // A server that does not answer must not hold the window for minutes: a bound on the wait
  // unless the connection string sets one of its own (later keywords win).
  const char* keys[] = {"connect_timeout", "dbname", nullptr};
  // The final 1 in the call lets libpq expand dbname as a whole connection string: "host=db
  // connect_timeout=3" waits 3 seconds, "host=db" waits 10.
  const char* values[] = {"10", conninfo.c_str(), nullptr};
  m_conn = PQconnectdbParams(keys, values, 1);
  if (m_conn == nullptr || PQstatus(m_conn) != CONNECTION_OK) {
    m_error = StoreError::Disconnected;
    const char* unloaded = m_conn ? nullptr : libpqLoadFailure();
    // The message lives in the connection, so it must be copied before close() frees it.
    m_detail = m_conn ? PQerrorMessage(m_conn) : unloaded ? unloaded : "out of memory";
    while (!m_detail.empty() && (m_detail.back() == '\n' || m_detail.back() == ' '))
      m_detail.pop_back();
    close();
    return false;
  }
  // Server notices (a shutdown under way, say) come back as failures; never on stderr.
  PQsetNoticeProcessor(
      m_conn, [](void*, const char*) {}, nullptr);
  // Texts travel as UTF-8 whatever the server's or the environment's default.
  if (PQsetClientEncoding(m_conn, "UTF8") != 0 || !command("SET client_min_messages = warning")) {
    m_error = StoreError::Disconnected;
    m_detail = PQerrorMessage(m_conn);
    close();
    return false;
  }
  return true;
}

void Connection::close() {
  if (m_conn != nullptr)
    PQfinish(m_conn);
  // Clearing the pointer makes a second close() harmless and lets run and runAll see that there is
  // no connection.
  m_conn = nullptr;
}

Result Connection::run(const char* sql, const std::vector<Param>& params, bool binaryResult) {
  if (m_conn == nullptr)
    return Result();
  // runAll clears the flag before it calls run, so the two do not call each other endlessly.
  if (m_beginPending) {
    std::vector<Result> results = runAll({{sql, params, binaryResult}});
    return std::move(results[0]);
  }
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  values.reserve(params.size());
  for (const Param& p : params) {
    // The arrays only point into params, which must outlive the call. libpq ignores the lengths of
    // text parameters and reads up to a NUL, so text values must be terminated.
    values.push_back(p.value.data());
    lengths.push_back(static_cast<int>(p.value.size()));
    formats.push_back(p.binary ? 1 : 0);
  }
  return Result(PQexecParams(m_conn, sql, static_cast<int>(params.size()), nullptr, values.data(),
                             lengths.data(), formats.data(), binaryResult ? 1 : 0));
}

std::vector<Result> Connection::runAll(const std::vector<Statement>& statements) {
  std::vector<Result> results(statements.size());
  if (m_conn == nullptr || statements.empty())
    return results;
  std::vector<Statement> all;
  const bool begin = m_beginPending;
  m_beginPending = false;
  if (begin) {
    const std::string_view first = statements[0].sql;
    // The transaction never reached the server, so ending it needs no round trip and a made-up
    // success is returned. The match is exact: "COMMIT;" would be sent after a BEGIN.
    if (statements.size() == 1 && (first == "COMMIT" || first == "ROLLBACK")) {
      results[0] = Result(PQmakeEmptyPGresult(m_conn, PGRES_COMMAND_OK));
      return results;
    }
    all.push_back({"BEGIN", {}, false});
  }
  all.insert(all.end(), statements.begin(), statements.end());
  if (all.size() == 1) {
    results[0] = run(all[0].sql, all[0].params, all[0].binaryResult);
    return results;
  }
  // Without pipeline mode the statements go one by one and stop at the first failure, leaving
  // later results empty. The index shifts by one when a BEGIN leads, since callers expect one
  // result per statement of theirs.
  if (PQenterPipelineMode(m_conn) != 1) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      Result r = run(all[i].sql, all[i].params, all[i].binaryResult);
      const bool ok = r.ok();
      if (i >= (begin ? 1u : 0u))
        results[i - (begin ? 1 : 0)] = std::move(r);
      if (!ok)
        break;
    }
    return results;
  }
  std::size_t sent = 0;
  for (const Statement& st : all) {
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const Param& p : st.params) {
      values.push_back(p.value.data());
      lengths.push_back(static_cast<int>(p.value.size()));
      formats.push_back(p.binary ? 1 : 0);
    }
    if (PQsendQueryParams(m_conn, st.sql, static_cast<int>(st.params.size()), nullptr,
                          values.data(), lengths.data(), formats.data(),
                          st.binaryResult ? 1 : 0) != 1)
      break;
    ++sent;
  }
  // The sync makes the server process what was sent and marks where it resumes after an error;
  // statements between a failure and the sync are skipped and come back as aborted.
  PQpipelineSync(m_conn);
  std::vector<Result> got;
  for (std::size_t i = 0; i < sent; ++i) {
    got.emplace_back(PQgetResult(m_conn));
    // Each statement's results end with a null.
    while (PGresult* extra = PQgetResult(m_conn))
      PQclear(extra);
  }
  // Up to the end of the pipeline.
  while (PGresult* r = PQgetResult(m_conn)) {
    const bool end = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
    PQclear(r);
    if (end)
      break;
  }
  PQexitPipelineMode(m_conn);
  // A failed BEGIN is the failure of the first statement.
  std::size_t from = 0;
  if (begin) {
    if (!got.empty() && !got[0].ok()) {
      results[0] = std::move(got[0]);
      return results;
    }
    from = 1;
  }
  for (std::size_t i = from; i < got.size(); ++i)
    results[i - from] = std::move(got[i]);
  return results;
}

bool Connection::command(const char* sql) {
  Result r = run(sql);
  if (!r.ok()) {
    noteFailure(r);
    return false;
  }
  return true;
}

// The connection's state is checked first, because a lost connection explains the failure better
// than the statement's own error. A non-empty right is put before the message when permission is
// denied.
void Connection::noteFailure(const Result& r, std::string_view right) {
  if (m_conn == nullptr || PQstatus(m_conn) != CONNECTION_OK) {
    m_error = StoreError::Disconnected;
    m_detail = m_conn ? PQerrorMessage(m_conn) : "not connected";
  } else {
    // SQLSTATE codes are matched whole or by prefix: 57P01 counts as disconnected, while 57014 (a
    // cancelled query) falls to Io. Serialization failures, deadlocks and unavailable locks become
    // Busy.
    const std::string state = r.sqlState();
    m_detail = r.message();
    if (m_detail.empty())
      m_detail = r.get() ? PQresultErrorMessage(r.get()) : PQerrorMessage(m_conn);
    if (state.empty()) {
      // An error of libpq's own, without a server's code: the connection failed under us.
      m_error = StoreError::Disconnected;
    } else if (state == "42501") {
      m_error = StoreError::NoPermission;
      if (!right.empty())
        m_detail = std::string(right) + ": " + m_detail;
    } else if (state.rfind("08", 0) == 0 || state.rfind("57P", 0) == 0) {
      m_error = StoreError::Disconnected;  // connection failures, server shutting down
    } else if (state == "40001" || state == "40P01" || state == "55P03") {
      m_error = StoreError::Busy;
    } else {
      m_error = StoreError::Io;
    }
  }
  while (!m_detail.empty() && (m_detail.back() == '\n' || m_detail.back() == ' '))
    m_detail.pop_back();
}

// Returns only what the string itself sets: for "host=db port=5433" the key "port" gives "5433"
// and "user" gives "". An unreadable string also gives "", so pass parsed to tell them apart.
std::string conninfoValue(const std::string& conninfo, const char* key, bool* parsed) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (parsed)
    *parsed = options != nullptr;
  if (error)
    PQfreemem(error);
  std::string value;
  if (options == nullptr)
    return value;
  // The value is copied out because PQconninfoFree releases the whole list, which ends at a null
  // keyword.
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (std::strcmp(o->keyword, key) == 0 && o->val != nullptr)
      value = o->val;
  }
  PQconninfoFree(options);
  return value;
}

}  // namespace mirovane::pgstore
