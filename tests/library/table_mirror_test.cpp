// The in-memory table's hash indexes against a plain scan of the same rows, through appends,
// changes of indexed values, growth of the index and removal of marked rows.
#include "library/table_mirror.h"

#include <gtest/gtest.h>

#include <random>

namespace mirovane {
namespace {

// Field 0 integer (indexed), field 1 short text (indexed), field 2 wide text (scanned).
TableMirror makeMirror() {
  return TableMirror({FieldType::Integer, FieldType::Text, FieldType::Text}, {true, true, false});
}

// The first row at or after start whose field k equals value, by looking at every row.
std::int64_t scanFind(const TableMirror& m, std::size_t k, const FieldValue& value,
                      std::int64_t start) {
  for (std::int64_t r = start; r < m.rows(); ++r) {
    if (m.value(r, k) == value)
      return r;
  }
  return -1;
}

FieldValue randomValue(std::mt19937& rng, std::size_t k, int distinct) {
  const int v = static_cast<int>(rng() % static_cast<unsigned>(distinct));
  if (k == 0)
    return std::int32_t{v - distinct / 2};
  // Texts of different lengths, some empty, so prefixes and empties are searched too.
  return std::string(static_cast<std::size_t>(v % 4), 'x') + std::to_string(v % 7 == 0 ? 0 : v);
}

void expectSameAsScan(TableMirror& m, std::mt19937& rng, int distinct) {
  for (int probe = 0; probe < 200; ++probe) {
    const std::size_t k = rng() % 3;
    const FieldValue value = randomValue(rng, k, distinct);
    const std::int64_t start =
        m.rows() == 0 ? 0 : static_cast<std::int64_t>(rng() % static_cast<unsigned>(m.rows()));
    const std::int64_t expected = scanFind(m, k, value, start);
    ASSERT_EQ(m.find(k, value, start), expected) << "field " << k << " start " << start;
    std::vector<std::int64_t> all;
    for (std::int64_t r = scanFind(m, k, value, 0); r >= 0; r = scanFind(m, k, value, r + 1))
      all.push_back(r);
    ASSERT_EQ(m.findAll(k, value), all) << "field " << k;
  }
}

struct MirrorCase {
  const char* name;
  int distinct;  // values per field: few gives long chains of equal values, many gives growth
  int rows;
};

class MirrorIndexTest : public ::testing::TestWithParam<MirrorCase> {};

TEST_P(MirrorIndexTest, FindsWhatAScanFinds) {
  const MirrorCase& c = GetParam();
  std::mt19937 rng(12345);
  TableMirror m = makeMirror();
  auto appendRandom = [&] {
    const FieldValue row[] = {randomValue(rng, 0, c.distinct), randomValue(rng, 1, c.distinct),
                              randomValue(rng, 2, c.distinct)};
    m.append(row);
  };
  for (int i = 0; i < c.rows / 2; ++i)
    appendRandom();
  ASSERT_NO_FATAL_FAILURE(expectSameAsScan(m, rng, c.distinct));  // builds the indexes

  // Appends and changes after the build must keep the indexes right.
  for (int i = 0; i < c.rows / 2; ++i) {
    appendRandom();
    const auto r = static_cast<std::int64_t>(rng() % static_cast<unsigned>(m.rows()));
    const std::size_t k = rng() % 3;
    m.setValue(r, k, randomValue(rng, k, c.distinct));
    if (rng() % 5 == 0)
      m.setDeleted(r);
  }
  ASSERT_NO_FATAL_FAILURE(expectSameAsScan(m, rng, c.distinct));

  // Moving every row of one value to others empties its slot (and shifts its probe run).
  const FieldValue gone = randomValue(rng, 1, c.distinct);
  for (std::int64_t r : m.findAll(1, gone))
    m.setValue(r, 1, std::string("moved") + std::to_string(r % 3));
  EXPECT_EQ(m.find(1, gone, 0), -1);
  ASSERT_NO_FATAL_FAILURE(expectSameAsScan(m, rng, c.distinct));

  m.removeDeleted();
  ASSERT_NO_FATAL_FAILURE(expectSameAsScan(m, rng, c.distinct));
  m.clear();
  EXPECT_EQ(m.find(0, FieldValue(std::int32_t{0}), 0), -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, MirrorIndexTest,
                         ::testing::Values(MirrorCase{"few_values_long_chains", 5, 400},
                                           MirrorCase{"mostly_distinct_values", 100000, 3000},
                                           MirrorCase{"some_repeats", 300, 2000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirovane

namespace mirovane {
namespace {

// Removals a few rows at a time leave empty places behind: positions, ids, reads in steps of
// one and jumps, and the indexes must all still match a plain list of the rows.
TEST(MirrorRemovalTest, FewRowsAtATimeAgainstAPlainList) {
  struct Row {
    std::int32_t number;
    std::string key, wide;
    std::uint32_t id;
  };
  std::mt19937 rng(4242);
  TableMirror m = makeMirror();
  std::vector<Row> model;
  std::uint32_t nextId = 1;
  auto append = [&] {
    Row row{static_cast<std::int32_t>(rng() % 50), "k" + std::to_string(rng() % 400),
            std::string(rng() % 30, 'w'), nextId++};
    const FieldValue values[] = {row.number, row.key, row.wide};
    m.append(values);
    model.push_back(row);
  };
  auto check = [&] {
    ASSERT_EQ(m.rows(), static_cast<std::int64_t>(model.size()));
    for (std::size_t i = 0; i < model.size(); ++i) {  // steps of one
      ASSERT_EQ(m.value(static_cast<std::int64_t>(i), 1), FieldValue(model[i].key)) << i;
      ASSERT_EQ(m.id(static_cast<std::int64_t>(i)), model[i].id);
    }
    for (int probe = 0; probe < 100 && !model.empty(); ++probe) {  // jumps
      const std::size_t i = rng() % model.size();
      ASSERT_EQ(m.value(static_cast<std::int64_t>(i), 0), FieldValue(model[i].number));
      ASSERT_EQ(m.positionOf(model[i].id), static_cast<std::int64_t>(i));
      const std::string key = "k" + std::to_string(rng() % 400);
      std::vector<std::int64_t> expected;
      for (std::size_t r = 0; r < model.size(); ++r) {
        if (model[r].key == key)
          expected.push_back(static_cast<std::int64_t>(r));
      }
      ASSERT_EQ(m.findAll(1, key), expected) << key;
      const std::int64_t start = static_cast<std::int64_t>(rng() % model.size());
      const auto later = std::lower_bound(expected.begin(), expected.end(), start);
      ASSERT_EQ(m.find(1, key, start), later == expected.end() ? -1 : *later);
    }
  };
  for (int i = 0; i < 3000; ++i)
    append();
  m.find(1, std::string("k1"), 0);  // builds the index before the removals
  for (int round = 0; round < 60; ++round) {
    const int removals = 1 + static_cast<int>(rng() % 12);
    for (int j = 0; j < removals && !model.empty(); ++j) {
      const std::size_t r = rng() % model.size();
      m.setDeleted(static_cast<std::int64_t>(r));
    }
    std::vector<Row> kept;
    for (std::size_t r = 0; r < model.size(); ++r) {
      if (!m.deleted(static_cast<std::int64_t>(r)))
        kept.push_back(model[r]);
    }
    m.removeDeleted();
    model = kept;
    for (int j = 0; j < 5; ++j)
      append();
    const std::size_t r = rng() % model.size();
    model[r].key = "k" + std::to_string(rng() % 400);
    m.setValue(static_cast<std::int64_t>(r), 1, model[r].key);
    ASSERT_NO_FATAL_FAILURE(check()) << "round " << round;
  }
  EXPECT_EQ(m.positionOf(0), -1);
  EXPECT_EQ(m.lastId(), nextId - 1);
}

}  // namespace
}  // namespace mirovane

namespace mirovane {
namespace {

// Rows whose bytes move, against a plain list of the rows: values growing and shrinking over
// and over, rows of up to 64 KB so that many end near a chunk's end, removals leaving holes,
// the repacking that follows, and lookups by value after all of it.
struct ModelRow {
  std::int32_t number;
  std::string key, wide;
  std::uint32_t id;
};

// Bytes that differ from place to place, so that a row read at a wrong offset shows.
std::string patterned(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>('!' + (seed + i * 7) % 90);
  return s;
}

class MirrorModel {
 public:
  explicit MirrorModel(unsigned seed) : m_rng(seed) {}

  std::string randomKey() {
    return std::string(m_rng() % 5 * 7, 'k') + std::to_string(m_rng() % 40);
  }
  std::string randomWide() {
    const unsigned pick = m_rng() % 16;
    const std::size_t size = pick == 0 ? 0 : pick < 12 ? m_rng() % 2000 : 20000 + m_rng() % 45000;
    return patterned(size, static_cast<unsigned>(m_rng()));
  }

  void append() {
    ModelRow row{static_cast<std::int32_t>(m_rng() % 100), randomKey(), randomWide(), 0};
    const FieldValue values[] = {row.number, row.key, row.wide};
    mirror.append(values);
    row.id = mirror.lastId();
    rows.push_back(std::move(row));
  }
  void set(std::size_t r, std::size_t k) {
    ModelRow& row = rows[r];
    const auto position = static_cast<std::int64_t>(r);
    if (k == 0) {
      row.number = static_cast<std::int32_t>(m_rng() % 100);
      mirror.setValue(position, 0, row.number);
    } else if (k == 1) {
      row.key = randomKey();
      mirror.setValue(position, 1, row.key);
    } else {
      row.wide = randomWide();
      mirror.setValue(position, 2, row.wide);
    }
  }
  void removeSome(unsigned oneIn) {
    std::vector<ModelRow> kept;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (m_rng() % oneIn == 0)
        mirror.setDeleted(static_cast<std::int64_t>(r));
      else
        kept.push_back(rows[r]);
    }
    mirror.removeDeleted();
    rows = std::move(kept);
  }

  void check(const TableMirror& m, const std::vector<ModelRow>& expected) {
    ASSERT_EQ(m.rows(), static_cast<std::int64_t>(expected.size()));
    for (std::size_t r = 0; r < expected.size(); ++r) {
      const auto position = static_cast<std::int64_t>(r);
      ASSERT_EQ(m.id(position), expected[r].id) << r;
      ASSERT_EQ(m.value(position, 0), FieldValue(expected[r].number)) << r;
      ASSERT_EQ(m.textView(position, 1), expected[r].key) << r;
      ASSERT_TRUE(m.textView(position, 2) == expected[r].wide) << r;
    }
  }
  void checkLookups() {
    for (int probe = 0; probe < 20; ++probe) {
      const std::string key = randomKey();
      const auto number = static_cast<std::int32_t>(m_rng() % 100);
      std::vector<std::int64_t> byKey, byNumber;
      for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].key == key)
          byKey.push_back(static_cast<std::int64_t>(r));
        if (rows[r].number == number)
          byNumber.push_back(static_cast<std::int64_t>(r));
      }
      ASSERT_EQ(mirror.findAll(1, key), byKey) << key;
      ASSERT_EQ(mirror.findAll(0, number), byNumber) << number;
      if (!rows.empty()) {
        const std::size_t r = m_rng() % rows.size();
        ASSERT_EQ(mirror.positionOf(rows[r].id), static_cast<std::int64_t>(r));
      }
    }
  }

  TableMirror mirror = makeMirror();
  std::vector<ModelRow> rows;

 private:
  std::mt19937 m_rng;

 public:
  std::mt19937& rng() { return m_rng; }
};

TEST(MirrorBytesTest, RowsThatGrowShrinkAndGoMatchAPlainList) {
  MirrorModel model(777);
  for (int i = 0; i < 600; ++i)
    model.append();
  ASSERT_NO_FATAL_FAILURE(model.check(model.mirror, model.rows));
  model.mirror.buildIndexes();  // kept up to date through every move below

  // Every row in table order, as an import over the whole table changes them: the emptied
  // chunks go while the last one fills.
  for (std::size_t r = 0; r < model.rows.size(); ++r)
    model.set(r, 2);
  ASSERT_NO_FATAL_FAILURE(model.check(model.mirror, model.rows));
  ASSERT_NO_FATAL_FAILURE(model.checkLookups());

  // Then at random: changes of every field, appends, removals now and then.
  for (int step = 0; step < 6000; ++step) {
    const unsigned op = model.rng()() % 100;
    if (op < 5 || model.rows.empty()) {
      model.append();
    } else if (op == 5) {
      model.removeSome(12);
    } else {
      model.set(model.rng()() % model.rows.size(), model.rng()() % 3);
    }
    if (step % 500 == 499) {
      ASSERT_NO_FATAL_FAILURE(model.check(model.mirror, model.rows)) << "step " << step;
      ASSERT_NO_FATAL_FAILURE(model.checkLookups()) << "step " << step;
    }
  }

  // A copy keeps its rows while the original changes on.
  const TableMirror copy = model.mirror;
  const std::vector<ModelRow> before = model.rows;
  for (std::size_t r = 0; r < model.rows.size(); r += 3)
    model.set(r, 2);
  model.removeSome(3);
  ASSERT_NO_FATAL_FAILURE(model.check(copy, before));
  ASSERT_NO_FATAL_FAILURE(model.check(model.mirror, model.rows));
  ASSERT_NO_FATAL_FAILURE(model.checkLookups());
}

// The last row, grown again and again in its chunk, and one value at the start of the row
// shrinking and growing so that the fields after it move within the row.
TEST(MirrorBytesTest, LastRowGrowsInPlaceAndEarlierFieldsShiftTheRest) {
  TableMirror m = makeMirror();
  const FieldValue first[] = {std::int32_t{1}, std::string("a"), patterned(100, 1)};
  const FieldValue last[] = {std::int32_t{2}, std::string("b"), patterned(10, 2)};
  m.append(first);
  m.append(last);
  std::size_t grown = 10;
  for (; grown < 3000; grown += 97) {
    m.setValue(1, 2, patterned(grown, 3));
    ASSERT_TRUE(m.textView(1, 2) == patterned(grown, 3)) << grown;
    ASSERT_EQ(m.textView(1, 1), "b");
  }
  for (std::size_t size : {0u, 40u, 3u, 200u, 1u, 60000u, 5u}) {
    m.setValue(0, 1, patterned(size, 4));
    ASSERT_TRUE(m.textView(0, 1) == patterned(size, 4)) << size;
    ASSERT_TRUE(m.textView(0, 2) == patterned(100, 1)) << size;
    ASSERT_EQ(m.value(0, 0), FieldValue(std::int32_t{1}));
  }
  EXPECT_EQ(m.findAll(1, patterned(5, 4)), std::vector<std::int64_t>{0});
  EXPECT_TRUE(m.textView(1, 2) == patterned(grown - 97, 3));
}

// Rows wider than a chunk get room of their own, also when they grow or move.
TEST(MirrorBytesTest, RowsWiderThanAChunk) {
  const std::size_t fields = 24;
  TableMirror m(std::vector<FieldType>(fields, FieldType::Text), std::vector<bool>(fields, false));
  std::vector<std::vector<std::string>> model;
  for (unsigned r = 0; r < 4; ++r) {
    std::vector<FieldValue> values;
    model.emplace_back();
    for (std::size_t k = 0; k < fields; ++k) {
      model.back().push_back(
          patterned(r % 2 == 0 ? 60000 : 10, r * 100 + static_cast<unsigned>(k)));
      values.emplace_back(model.back().back());
    }
    m.append(values);
  }
  for (unsigned round = 0; round < 3; ++round) {
    for (std::size_t r = 0; r < model.size(); ++r) {
      const std::size_t k = (r + round * 5) % fields;
      model[r][k] = patterned(round == 1 ? 3 : 65000, round * 7 + static_cast<unsigned>(r));
      m.setValue(static_cast<std::int64_t>(r), k, model[r][k]);
    }
    for (std::size_t r = 0; r < model.size(); ++r) {
      for (std::size_t k = 0; k < fields; ++k)
        ASSERT_TRUE(m.textView(static_cast<std::int64_t>(r), k) == model[r][k]) << r << " " << k;
    }
  }
}

// Parts filled apart from rows as the engine gives them and joined, as a load on several
// threads does it: the rows of every part, and changes and appends after the join, land
// where they belong. The parts grow their rows first, which gives chunks back in them.
TEST(MirrorBytesTest, JoinedPartsKeepTheirRowsThroughLaterChanges) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  {
    sqlite::Statement row(db, "SELECT ?1, 0, ?2, ?3, ?4");
    ASSERT_TRUE(row.ok());
    MirrorModel whole(99);
    std::vector<TableMirror> parts(3, makeMirror());
    constexpr int kPerPart = 150;
    for (std::size_t p = 0; p < parts.size(); ++p) {
      for (int i = 0; i < kPerPart; ++i) {
        whole.append();
        const ModelRow& r = whole.rows.back();
        row.bindInt(1, r.id);
        row.bindInt(2, r.number);
        row.bindBytes(3, r.key);
        row.bindBytes(4, "short");
        ASSERT_EQ(row.step(), SQLITE_ROW);
        parts[p].appendRow(row);
        row.reset();
      }
      // Twice, so that the rows leave whole chunks behind.
      for (int i = 0; i < kPerPart; ++i)
        parts[p].setValue(i, 2, whole.randomWide());
      for (int i = 0; i < kPerPart; ++i)
        parts[p].setValue(i, 2, whole.rows[p * kPerPart + static_cast<std::size_t>(i)].wide);
    }
    TableMirror joined = std::move(parts[0]);
    for (std::size_t p = 1; p < parts.size(); ++p)
      joined.appendAll(std::move(parts[p]));
    ASSERT_NO_FATAL_FAILURE(whole.check(joined, whole.rows));

    whole.mirror = std::move(joined);
    for (int step = 0; step < 2000; ++step) {
      if (step % 10 == 0)
        whole.append();
      else
        whole.set(whole.rng()() % whole.rows.size(), 1 + whole.rng()() % 2);
    }
    ASSERT_NO_FATAL_FAILURE(whole.check(whole.mirror, whole.rows));
    ASSERT_NO_FATAL_FAILURE(whole.checkLookups());
  }
  sqlite3_close(db);
}

}  // namespace
}  // namespace mirovane
