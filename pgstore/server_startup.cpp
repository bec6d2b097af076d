/*
 * Connects a server store and opens its two tables, collecting failures as StartupProblem entries
 * instead of stopping at the first bad table. The error text is read from the store right after
 * each failing call.
 */
#include "pgstore/server_startup.h"

#include "library/schema.h"

namespace mirovane::pgstore {

std::string serverTableLabel(PgTableStore& store, const char* table) {
  return "服务器 " + store.serverName() + " 上库 " + store.serverLibrary().library + " 的 " + table;
}

std::vector<StartupProblem> startupOpenServer(PgTableStore& store, FieldDescriptionList& fields) {
  std::vector<StartupProblem> problems;
  if (!store.connect()) {
    problems.push_back({serverTableLabel(store, schema::kTagTable), false, store.lastError(),
                        store.lastErrorDetail()});
    return problems;
  }
  const std::pair<const char*, FieldDescriptionList> tables[] = {
      {schema::kTagTable, schema::tagTableFields()},
      {schema::kFileTagTable, schema::fileTagTableFields()}};
  for (const auto& [name, list] : tables) {
    // Overwrites the caller's list for each table, so after the loop it holds the file-tag fields,
    // even when an open failed.
    fields = list;
    if (!store.openOrCreateTable(name)) {
      problems.push_back(
          {serverTableLabel(store, name), false, store.lastError(), store.lastErrorDetail()});
    }
  }
  store.selectTable(schema::kFileTagTable);
  return problems;
}

}  // namespace mirovane::pgstore
