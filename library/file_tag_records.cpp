#include "library/file_tag_records.h"

#include "library/schema.h"

namespace mirovane::file_tag_records {

bool findByFingerprint(TableStore& store, std::string_view fingerprint) {
  store.goToFirstRecord();
  return store.findRecord({schema::kHashField, std::string(fingerprint)});
}

std::optional<std::string> tagsOf(TableStore& store, std::string_view fingerprint) {
  if (!findByFingerprint(store, fingerprint))
    return std::nullopt;
  return store.readText(std::string_view(schema::kTagsField));
}

Change replaceOrAdd(TableStore& store, std::string_view fingerprint, std::string_view gbkPath,
                    std::string_view gbkTags) {
  if (findByFingerprint(store, fingerprint)) {
    return store.replaceField(schema::kTagsField, std::string(gbkTags)) ? Change::Replaced
                                                                        : Change::Failed;
  }
  const FieldValue values[] = {std::string(fingerprint), std::string(gbkPath),
                               std::string(gbkTags)};
  return store.addRecord(values) ? Change::Added : Change::Failed;
}

Change forgetFingerprint(TableStore& store, std::string_view fingerprint, std::int64_t* count) {
  if (!findByFingerprint(store, fingerprint))
    return Change::NoRecord;
  const std::int64_t before = store.recordCount();
  if (!store.deleteRecord({schema::kHashField, std::string(fingerprint)}) ||
      !store.purgeDeletedRecords())
    return Change::Failed;
  if (count)
    *count = before - store.recordCount();
  return Change::Forgotten;
}

Change forgetCurrent(TableStore& store) {
  return store.deleteRecord() && store.purgeDeletedRecords() ? Change::Forgotten : Change::Failed;
}

Change repointPath(TableStore& store, std::string_view wrongPath, std::string_view rightPath) {
  store.goToFirstRecord();
  if (!store.findRecord({schema::kPathField, std::string(wrongPath)}))
    return Change::NoRecord;
  return store.replaceField(schema::kPathField, std::string(rightPath)) ? Change::Repointed
                                                                        : Change::Failed;
}

Change repointAt(TableStore& store, std::int64_t position, std::string_view expectedHash,
                 std::string_view expectedPath, std::string_view newPath) {
  store.goToFirstRecord();
  if (position < 0 || position >= store.recordCount() || (position > 0 && !store.skip(position)) ||
      store.readTextView(std::string_view(schema::kHashField)) != expectedHash ||
      store.readTextView(std::string_view(schema::kPathField)) != expectedPath)
    return Change::ChangedMeanwhile;
  return store.writeField(schema::kPathField, std::string(newPath)) ? Change::Repointed
                                                                    : Change::Failed;
}

bool fitsPath(std::string_view gbkPath) {
  return gbkPath.size() <= static_cast<std::size_t>(schema::kPathWidth);
}

bool fitsTags(std::string_view gbkTags) {
  return gbkTags.size() <= static_cast<std::size_t>(schema::kTagsWidth);
}

}  // namespace mirovane::file_tag_records
