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
