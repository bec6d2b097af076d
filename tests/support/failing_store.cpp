/*
 * Wraps a real store, logs the calls made to it and makes a chosen write or the commit fail. Each
 * write passes through failsNow(), which counts it and decides whether it reaches the inner store.
 * A failure inside a batch is remembered until the batch ends, and makes its commit fail too. The
 * error getters answer for the injected failure or pass on the inner store's own.
 */
#include "tests/support/failing_store.h"

#include "tests/support/gbk.h"

namespace mirovane::testing {

namespace {

// Text is converted to UTF-8, so that tests can compare log entries with plain literals.
std::string valueText(const FieldValue& value) {
  if (const auto* number = std::get_if<std::int32_t>(&value))
    return std::to_string(*number);
  return utf8(std::get<std::string>(value));
}

}  // namespace

bool FailingStore::failsNow() {
  // Counts from 1 and across batches: with failWrite 2 the first write passes, the second fails
  // and the third passes again, which also clears m_injected.
  m_injected = ++m_writes == failWrite;
  m_batchBroken = m_batchBroken || (m_injected && m_inBatch);
  return m_injected;
}

bool FailingStore::findRecord(const Condition& condition) {
  log.push_back("find " + valueText(condition.value));
  return m_inner.findRecord(condition);
}

bool FailingStore::writeField(std::string_view field, const FieldValue& value) {
  log.push_back("write " + valueText(value));
  // The order matters: && stops an injected failure before the inner store is touched, though the
  // attempt is already in the log.
  return !failsNow() && m_inner.writeField(field, value);
}

bool FailingStore::addRecord(std::span<const FieldValue> values) {
  std::string entry = "add";
  for (const auto& value : values)
    entry += " " + valueText(value);
  log.push_back(entry);
  return !failsNow() && m_inner.addRecord(values);
}

bool FailingStore::replaceField(std::string_view field, const FieldValue& value) {
  log.push_back("replace " + valueText(value));
  return !failsNow() && m_inner.replaceField(field, value);
}

bool FailingStore::replaceField(const Condition& condition, std::string_view field,
                                const FieldValue& value) {
  log.push_back("replace " + valueText(value));
  return !failsNow() && m_inner.replaceField(condition, field, value);
}

bool FailingStore::deleteRecord() {
  log.push_back("delete");
  return !failsNow() && m_inner.deleteRecord();
}

bool FailingStore::deleteRecord(const Condition& condition) {
  log.push_back("delete");
  return !failsNow() && m_inner.deleteRecord(condition);
}

bool FailingStore::purgeDeletedRecords() {
  log.push_back("purge");
  return !failsNow() && m_inner.purgeDeletedRecords();
}

bool FailingStore::clearTable() {
  log.push_back("clear");
  return !failsNow() && m_inner.clearTable();
}

bool FailingStore::beginBatch() {
  log.push_back("begin");
  m_injected = false;
  m_batchBroken = false;
  m_inBatch = m_inner.beginBatch();
  return m_inBatch;
}

bool FailingStore::commitBatch() {
  log.push_back("commit");
  // One failed write dooms the batch, even if later writes went through. The inner store is rolled
  // back, so none of them remain.
  const bool fails = failCommit || m_batchBroken;
  m_injected = fails;
  m_inBatch = false;
  m_batchBroken = false;
  if (fails) {
    m_inner.rollbackBatch();
    return false;
  }
  return m_inner.commitBatch();
}

void FailingStore::rollbackBatch() {
  log.push_back("rollback");
  m_injected = false;
  m_inBatch = false;
  m_batchBroken = false;
  m_inner.rollbackBatch();
}

StoreError FailingStore::lastError() const {
  return m_injected ? StoreError::Io : m_inner.lastError();
}

std::string FailingStore::lastErrorDetail() const {
  return m_injected ? "injected failure" : m_inner.lastErrorDetail();
}

}  // namespace mirovane::testing
