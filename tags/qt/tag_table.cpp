#include "tags/qt/tag_table.h"

#include <array>

#include "library/schema.h"
#include "library/store_failure.h"
#include "library/table_store.h"
#include "messages/store_messages.h"
#include "tags/qt/tag_tree.h"
#include "text/gbk.h"

namespace mirovane {

namespace {

constexpr std::size_t kTextWidth = schema::kTagTextWidth;

std::string describe(const TableStore& store) {
  return storeFailureText(lastFailure(store), "标签库");
}

// Clears the tag table and writes one record per tag in index order, inside the caller's
// batch. REQUIRES: the tag table is current.
bool writeTree(const TagTree& tree, TableStore& store) {
  if (!store.clearTable())
    return false;
  const int n = tree.itemCount();
  for (int k = 0; k < n; ++k) {
    const std::string text = tree.textOf(k);
    const std::array<FieldValue, 3> values{
        FieldValue(tree.parentOf(k)), FieldValue(k),
        FieldValue(std::string(text::cutToWidth(text, kTextWidth)))};
    if (!store.addRecord(values))
      return false;
  }
  return true;
}

bool writeRename(TableStore& store, int recordId, std::string_view gbkText) {
  store.goToFirstRecord();
  if (!store.findRecord(Condition{schema::kOwnIdField, FieldValue(recordId)}))
    return true;  // no such record: nothing more to write
  return store.writeField(schema::kTagTextField,
                          std::string(text::cutToWidth(gbkText, kTextWidth)));
}

// Runs work on the tag table in one transaction; on any failure the table is rolled back and
// *reason says why.
template <typename Work>
bool inTagBatch(TableStore& store, std::string* reason, Work work) {
  if (!store.selectTable(schema::kTagTable)) {
    if (reason)
      *reason = "标签库未打开";
    return false;
  }
  if (!store.beginBatch()) {
    if (reason)
      *reason = describe(store);
    return false;
  }
  if (work() && store.commitBatch())
    return true;
  if (reason)
    *reason = describe(store);  // before the rollback replaces the error
  store.rollbackBatch();
  return false;
}

}  // namespace

void loadTagTree(TagTree& tree, TableStore& store) {
  loadTagTree(tree, store, {});
}

constexpr std::int64_t kLoadProgressEvery = 4096;

void loadTagTree(TagTree& tree, TableStore& store,
                 const std::function<bool(std::int64_t done, std::int64_t total)>& progress) {
  if (!store.selectTable(schema::kTagTable))
    return;
  store.goToFirstRecord();
  const std::int64_t count = store.recordCount();
  std::int64_t done = 0;
  tree.replaceItems([&](int* parent, std::string_view* gbk) {
    // The text read stays valid until the next record is reached, on the next call.
    if (done > 0)
      store.skip();
    if (done == count)
      return false;
    // Progress may let events run; nothing they run changes the current table or record.
    if (progress && done % kLoadProgressEvery == 0 && !progress(done, count))
      return false;
    ++done;
    *parent = store.readInt(schema::kParentIdField);
    *gbk = store.readTextView(schema::kTagTextField);
    return true;
  });
}

bool saveTagTree(const TagTree& tree, TableStore& store) {
  return saveTagTree(tree, store, nullptr);
}

bool saveTagTree(const TagTree& tree, TableStore& store, std::string* reason) {
  return inTagBatch(store, reason, [&] { return writeTree(tree, store); });
}

bool saveTagTreeRenaming(const TagTree& tree, TableStore& store, int recordId,
                         std::string_view gbkText, std::string* reason) {
  return inTagBatch(store, reason, [&] {
    return writeTree(tree, store) && writeRename(store, recordId, gbkText);
  });
}

}  // namespace mirovane
