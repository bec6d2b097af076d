// The table store over a PostgreSQL server: the program's two tables of one named library,
// kept in two server tables shared by every library of the database and told apart by the
// library name. One connection per store.
//
// Records are read into memory as the SQLite store does, so that a scan costs no round trip
// per record; the server assigns each record its key (an identity column), which keeps the
// record order. Every write, and every batch as a whole, is one server transaction that first
// locks the table's state row and takes in what other members committed since: writers of one
// table take turns, so a handler's look-up and its write see one state and a fingerprint is
// never recorded twice. Texts are stored twice: as UTF-8 text a psql user reads, and as the
// exact GBK bytes (bytea), which are what the store reads back.
//
// A lost connection fails the operation under way (StoreError::Disconnected), whose changes
// the server then never commits; the next operation connects again and reads the tables anew.
// Not thread-safe: one thread uses a store.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "library/table_store.h"

namespace mirovane::pgstore {

// The layout version the store creates and reads; a database of a later version is refused.
inline constexpr int kSchemaVersion = 1;
// The channel every committed change is announced on; the payload is the library name, a
// newline and the table's name.
inline constexpr const char* kChangeChannel = "mirovane_changes";
// How often a window looks for change notices: the longest a notice waits to be seen.
inline constexpr int kChangePollMs = 200;

struct ServerLibrary {
  std::string conninfo;          // libpq connection string (key=value or URI)
  std::string library = "main";  // UTF-8
};

class PgTableStore : public TableStore {
 public:
  // Connects (and creates the schema when the database has none) on the first operation that
  // needs the server; connect() does it at once.
  virtual bool connect() = 0;
  virtual const ServerLibrary& serverLibrary() const = 0;
  // The server's name for messages: host (or socket folder), port and database.
  virtual std::string serverName() const = 0;

  // Opens table `name` (the program's tables only) of the library, creating it empty first
  // when the library does not have it yet.
  virtual bool openOrCreateTable(const std::string& name) = 0;

  // Live changes: listens on the change channel; the descriptor becomes readable when a
  // notice arrives. -1 when not connected.
  virtual bool listenForChanges() = 0;
  virtual int socketDescriptor() const = 0;
  // Reads what has arrived and tells which tables other connections changed in this library
  // since the last call. Never blocks.
  struct ChangeNotices {
    bool tagTable = false;
    bool fileTagTable = false;
    bool any() const { return tagTable || fileTagTable; }
  };
  virtual ChangeNotices takeChangeNotices() = 0;

  // The change counter of an open table: it rises with every committed change, by anyone.
  // -1 when the table is not open.
  virtual std::int64_t tableVersion(const std::string& name) = 0;
  // Begins a batch on the current table only when its change counter is still `version`
  // (as tableVersion gave it); false with StoreError::Conflict otherwise, the newer records
  // taken in.
  virtual bool beginBatchIfUnchanged(std::int64_t version) = 0;
  // From now on every batch on table `name` begins as beginBatchIfUnchanged(version) does,
  // and each one this store commits moves the expected version on; -1 stops that. For a
  // caller that shows what it read (the tag tree) and saves it whole.
  virtual void expectTableVersion(const std::string& name, std::int64_t version) = 0;
  // Whether a batch was refused so since the last call.
  virtual bool takeRefusedBatch() = 0;
};

std::unique_ptr<PgTableStore> makePgTableStore(ServerLibrary library);

}  // namespace mirovane::pgstore
