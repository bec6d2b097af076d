// Random damage to a real export: each mutated file must be refused with both tables unchanged,
// or accepted with exactly the records a separate reading of the file finds: the quoted one
// below, or the plain reader's where the import read the file as written without quoting.
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "maintenance/file_segments.h"
#include "maintenance/plain_format.h"
#include "maintenance/text_export.h"
#include "maintenance/text_import.h"
#include "tests/maintenance/bad_files.h"
#include "tests/support/gbk.h"
#include "tests/support/store_fixture.h"
#include "text/gbk.h"

namespace mirovane::maintenance {
namespace {

using testing::Records;
using testing::StoreFixture;

// The rules of an import file, read the slow and obvious way: character by character, every
// text checked with the converter. nullopt: the file must be refused.
std::optional<Records> referenceRead(const std::string& file, ImportTarget target) {
  if (file.find('\0') != std::string::npos)
    return std::nullopt;
  const auto fields =
      target == ImportTarget::Tags ? schema::tagTableFields() : schema::fileTagTableFields();
  // Split into rows of raw fields.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;     // inside quotes
  bool wasQuoted = false;  // the current field was quoted and is closed
  bool rowStarted = false;
  std::size_t i = 0;
  auto endRow = [&] {
    row.push_back(field);
    rows.push_back(row);
    row.clear();
    field.clear();
    wasQuoted = false;
    rowStarted = false;
  };
  for (; i < file.size(); ++i) {
    const char c = file[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < file.size() && file[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;
          wasQuoted = true;
        }
      } else {
        field += c;
      }
      continue;
    }
    if (c == '\r') {
      if (i + 1 >= file.size() || file[i + 1] != '\n')
        return std::nullopt;
      continue;  // the LF ends the line
    }
    if (c == '\n') {
      if (!rowStarted) {
        // An empty line: only line ends may follow.
        for (std::size_t k = i; k < file.size(); ++k) {
          if (file[k] != '\r' && file[k] != '\n')
            return std::nullopt;
        }
        break;
      }
      endRow();
      continue;
    }
    rowStarted = true;
    if (c == ',') {
      row.push_back(field);
      field.clear();
      wasQuoted = false;
      continue;
    }
    if (wasQuoted)
      return std::nullopt;  // text after a closing quote
    if (c == '"') {
      if (!field.empty())
        return std::nullopt;
      quoted = true;
      continue;
    }
    field += c;
  }
  if (quoted)
    return std::nullopt;
  if (rowStarted)
    endRow();

  if (rows.empty() || rows[0].size() != fields.size())
    return std::nullopt;
  for (std::size_t f = 0; f < fields.size(); ++f) {
    std::string a = rows[0][f];
    std::string b = fields[f].name;
    for (auto* s : {&a, &b})
      for (char& ch : *s)
        if (ch >= 'A' && ch <= 'Z')
          ch = static_cast<char>(ch - 'A' + 'a');
    if (a != b)
      return std::nullopt;
  }
  Records out;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    if (rows[r].size() != fields.size())
      return std::nullopt;
    std::vector<FieldValue> record;
    for (std::size_t f = 0; f < fields.size(); ++f) {
      const std::string& v = rows[r][f];
      if (fields[f].type == FieldType::Integer) {
        const std::size_t digits = v.size() - (v.starts_with('-') ? 1 : 0);
        if (digits == 0 || digits > 18 ||
            v.find_first_not_of("0123456789", v.starts_with('-') ? 1 : 0) != std::string::npos)
          return std::nullopt;
        const long long n = std::stoll(v);
        if (n < INT32_MIN || n > INT32_MAX)
          return std::nullopt;
        record.emplace_back(static_cast<std::int32_t>(n));
        continue;
      }
      const auto width = static_cast<std::size_t>(fields[f].maxTextLength);
      if (v.size() > width)
        return std::nullopt;
      bool gbk = text::gbkToUtf8(v).has_value();
      if (!gbk && v.size() == width && text::isLeadByte(static_cast<unsigned char>(v.back())))
        gbk = text::gbkToUtf8(v.substr(0, v.size() - 1)).has_value();
      if (!gbk)
        return std::nullopt;
      if (target == ImportTarget::FileTags && f == 0 && !v.empty() &&
          (v.size() != 32 || v.find_first_not_of("0123456789abcdef") != std::string::npos))
        return std::nullopt;
      record.emplace_back(v);
    }
    if (target == ImportTarget::Tags) {
      const auto k = static_cast<std::int32_t>(r - 1);
      const auto parent = std::get<std::int32_t>(record[0]);
      if (std::get<std::int32_t>(record[1]) != k || parent < -1 || parent >= k)
        return std::nullopt;
    }
    out.push_back(std::move(record));
  }
  return out;
}

// Strict UTF-8 with at least one multi-byte character: such files take the UTF-8 path, which
// this reading does not model.
bool looksLikeUtf8(const std::string& s) {
  if (s.starts_with("\xEF\xBB\xBF"))
    return true;
  const auto utf8 = text::utf8ToGbk(s);
  return utf8.has_value() && *utf8 != s;
}

std::string mutate(std::string s, std::mt19937& rng) {
  const char inserts[] = {',', '"', '\r', '\n', '\0', '\x81', '\xff', 'a', '0', '-', ' '};
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  auto lineBounds = [&](std::size_t at, std::size_t* begin, std::size_t* end) {
    *begin = s.rfind('\n', at == 0 ? 0 : at - 1);
    *begin = *begin == std::string::npos || at == 0 ? 0 : *begin + 1;
    *end = s.find('\n', at);
    *end = *end == std::string::npos ? s.size() : *end + 1;
  };
  const std::size_t at = pick(s.size());
  std::size_t begin = 0;
  std::size_t end = 0;
  switch (rng() % 8) {
    case 0:
      s.erase(at, 1);
      break;
    case 1:
      s.insert(at, 1, inserts[pick(sizeof inserts)]);
      break;
    case 2:
      if (!s.empty())
        s[at] = inserts[pick(sizeof inserts)];
      break;
    case 3:
      lineBounds(at, &begin, &end);
      s.erase(begin, end - begin);
      break;
    case 4:
      lineBounds(at, &begin, &end);
      s.insert(begin, s.substr(begin, end - begin));
      break;
    case 5: {
      lineBounds(at, &begin, &end);
      std::size_t b2 = 0;
      std::size_t e2 = 0;
      if (end < s.size()) {
        lineBounds(end, &b2, &e2);
        const std::string first = s.substr(begin, end - begin);
        const std::string second = s.substr(b2, e2 - b2);
        s.replace(begin, e2 - begin, second + first);
      }
      break;
    }
    case 6:
      s.resize(at);
      break;
    default:
      s += rng() % 2 ? "\r\n\r\n" : "\n";
      break;
  }
  return s;
}

// The records the plain reader finds, split against the tag table's one text "旧" as the
// import does; nullopt when it refuses the file.
std::optional<Records> plainRead(const std::string& bytes, ImportTarget target) {
  Records out;
  if (target == ImportTarget::Tags) {
    auto read = readPlainTagList(bytes);
    if (!read.ok())
      return std::nullopt;
    for (const auto& r : read.records)
      out.push_back({r.parentId, r.ownId, r.text});
    return out;
  }
  const std::vector<std::string> tree = {testing::gbk("旧")};
  auto read = readPlainFileTags(bytes, tree);
  if (!read.ok())
    return std::nullopt;
  for (const auto& r : read.records)
    out.push_back({r.hash, r.path, r.tags});
  return out;
}

// The real export both mutations start from: nested tags, separators and quotes in texts,
// empty texts and hashes.
struct Source : StoreFixture {
  std::string tagText;
  std::string fileTagText;
  Source() {
    addTag(-1, 0, "照片");
    addTag(0, 1, "旅行");
    addTag(1, 2, "2023,夏");
    addTag(0, 3, "");
    addTag(-1, 4, "家人");
    addTag(4, 5, "说\"好\"");
    addFileTag("0123456789abcdef0123456789abcdef", "/mnt/d/照片/a,b.jpg", "旅行+家人+");
    addFileTag("", "/mnt/d/unreadable", "照片+");
    addFileTag("fedcba9876543210fedcba9876543210", "/mnt/e/two\r\nlines", "");
    addFileTag("00000000000000000000000000000001", "/mnt/e/说\"好\".txt", "说\"好\"+");
    EXPECT_TRUE(exportTable(*store, schema::kTagTable, dataFile("taglist.txt")).ok());
    EXPECT_TRUE(exportTable(*store, schema::kFileTagTable, dataFile("filetag.txt")).ok());
    tagText = testing::readFile(dataFile("taglist.txt"));
    fileTagText = testing::readFile(dataFile("filetag.txt"));
  }
};

TEST(ImportMutationTest, RefusedAndUnchangedOrAcceptedExactly) {
  Source source;
  std::mt19937 rng(20261222);
  int accepted = 0;
  int refused = 0;
  for (int m = 0; m < 400; ++m) {
    const ImportTarget target = m % 2 == 0 ? ImportTarget::Tags : ImportTarget::FileTags;
    std::string bytes = target == ImportTarget::Tags ? source.tagText : source.fileTagText;
    const int rounds = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < rounds; ++k)
      bytes = mutate(bytes, rng);
    if (looksLikeUtf8(bytes))
      continue;
    SCOPED_TRACE("mutation " + std::to_string(m) + ": " + ::testing::PrintToString(bytes));

    StoreFixture fx;
    fx.addTag(-1, 0, "旧");
    if (target == ImportTarget::Tags)
      fx.addFileTag("11111111111111111111111111111111", "/old", "旧+");
    const Records tags = fx.records(schema::kTagTable);
    const Records fileTags = fx.records(schema::kFileTagTable);
    const std::string path =
        fx.dataFile(target == ImportTarget::Tags ? "taglist.txt" : "filetag.txt");
    ASSERT_TRUE(testing::writeFile(path, bytes));

    const std::optional<Records> expected = referenceRead(bytes, target);
    // Read in one segment, or in many of a few bytes each.
    FileSegments::setSegmentBytesForTesting(m % 3 == 0 ? 0 : 1 + m % 40);
    ImportOutcome out = importFromPath(*fx.store, target, path);
    FileSegments::setSegmentBytesForTesting(0);

    const bool tagTarget = target == ImportTarget::Tags;
    if (out.error.fault != ImportFault::None) {
      // A file the quoted reading accepts is never refused.
      ++refused;
      EXPECT_FALSE(expected) << describeImportError(out.error, *importFields(*fx.store, target));
      EXPECT_EQ(fx.records(schema::kTagTable), tags);
      EXPECT_EQ(fx.records(schema::kFileTagTable), fileTags);
      continue;
    }
    ++accepted;
    EXPECT_EQ(fx.records(tagTarget ? schema::kFileTagTable : schema::kTagTable),
              tagTarget ? fileTags : tags);
    if (out.plain) {
      // Read as written without quoting: exactly the plain reader's records.
      const std::optional<Records> plain = plainRead(bytes, target);
      ASSERT_TRUE(plain);
      EXPECT_EQ(fx.records(tagTarget ? schema::kTagTable : schema::kFileTagTable), *plain);
    } else {
      ASSERT_TRUE(expected);
      EXPECT_EQ(fx.records(tagTarget ? schema::kTagTable : schema::kFileTagTable), *expected);
    }
  }
  // Both outcomes must have been exercised for the invariant to mean anything.
  EXPECT_GT(accepted, 20);
  EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace mirovane::maintenance
