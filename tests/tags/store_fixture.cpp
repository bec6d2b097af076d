/*
 * Runs start-up opening on a temporary directory, moves tag rows in and out of the table it opens,
 * and wraps a store to log and fail chosen calls. The wrapper logs a call before it decides
 * whether to pass it on, so an injected failure appears in the log too. Its failures are counted
 * per batch and reported through lastError until the next batch begins.
 */
#include "tests/tags/store_fixture.h"

#include <array>

#include "tests/tags/tag_test_support.h"

namespace mirovane::testing {

namespace {

std::string valueText(const FieldValue& value) {
  if (const auto* number = std::get_if<std::int32_t>(&value))
    return std::to_string(*number);
  return utf8(std::get<std::string>(value));
}

}  // namespace

void TagTableFixture::reopen() {
  // Null on the first call, which comes from the constructor.
  if (m_store)
    m_store->closeAllTables();
  m_store = makeSqliteTableStore();
  m_fields = emptyFieldDescriptionList();
  startupOpen(*m_store, m_fields, m_dir.path());
}

Rows TagTableFixture::rows() {
  Rows out;
  // A table that cannot be selected reads as no rows, the same as an empty one.
  if (!m_store->selectTable(kTagTableName))
    return out;
  m_store->goToFirstRecord();
  const std::int64_t count = m_store->recordCount();
  for (std::int64_t i = 0; i < count; ++i) {
    out.emplace_back(m_store->readInt(1), m_store->readInt(2), utf8(m_store->readText(3)));
    m_store->skip();
  }
  return out;
}

void TagTableFixture::append(const Rows& rows) {
  m_store->selectTable(kTagTableName);
  for (const auto& [parent, id, text] : rows) {
    const std::array<FieldValue, 3> values{FieldValue(parent), FieldValue(id),
                                           FieldValue(gbk(text.c_str()))};
    m_store->addRecord(values);
  }
}

bool WrappedStore::writeField(std::string_view field, const FieldValue& value) {
  log.push_back("write " + valueText(value));
  return m_inner.writeField(field, value);
}

bool WrappedStore::addRecord(std::span<const FieldValue> values) {
  std::string entry = "add";
  for (const auto& value : values)
    entry += " " + valueText(value);
  log.push_back(entry);
  // With failAddRecordNumber 3, adds 1 and 2 reach the real store and the third does not. The
  // count is at least 1 here, so 0 never matches.
  if (++m_adds == failAddRecordNumber) {
    m_injected = true;
    return false;
  }
  return m_inner.addRecord(values);
}

bool WrappedStore::findRecord(const Condition& condition) {
  log.push_back("find " + valueText(condition.value));
  return m_inner.findRecord(condition);
}

bool WrappedStore::clearTable() {
  log.push_back("clear");
  return m_inner.clearTable();
}

bool WrappedStore::beginBatch() {
  log.push_back("begin");
  m_adds = 0;
  m_injected = false;
  return m_inner.beginBatch();
}

bool WrappedStore::commitBatch() {
  log.push_back("commit");
  if (failCommit) {
    // The real store has not seen the commit, so its batch stays open until the caller rolls back.
    m_injected = true;
    return false;
  }
  return m_inner.commitBatch();
}

void WrappedStore::rollbackBatch() {
  log.push_back("rollback");
  m_inner.rollbackBatch();
}

}  // namespace mirovane::testing
