/*
 * Fills a file-tag table with made-up records, all in one batch. A fingerprint depends only on the
 * seed and the record's index, so a benchmark can compute it again and search for record i without
 * reading the table. Paths and tags come from one random generator that runs on from record to
 * record, so they depend on all the draws before them.
 */
#include "bench/library/filetag_corpus.h"

#include <random>

#include "library/schema.h"
#include "library/table_store.h"
#include "text/gbk.h"

namespace mirovane::bench {
namespace {

// A word that cannot be converted keeps its original bytes, so the list keeps its length and
// order.
std::vector<std::string> toGbk(std::initializer_list<const char*> utf8) {
  std::vector<std::string> out;
  for (const char* s : utf8)
    out.push_back(text::utf8ToGbk(s).value_or(s));
  return out;
}

// Each step can be undone (an addition, an xor with a right shift, a multiplication by an odd
// constant modulo 2^64), so different inputs never give the same result.
std::uint64_t splitMix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

template <typename T>
const T& pick(std::mt19937_64& rng, const std::vector<T>& from) {
  return from[rng() % from.size()];
}

std::string makePath(std::mt19937_64& rng) {
  static const std::vector<std::string> roots =
      toGbk({"/home/user", "/home/李明", "/mnt/data", "/media/移动硬盘", "/srv/share"});
  static const std::vector<std::string> dirs =
      toGbk({"照片", "文档", "音乐", "视频", "下载", "工作", "Projects", "2019", "2020", "2023",
             "旅行", "家庭", "backup", "报告", "合同", "scans", "桌面", "学习资料", "old"});
  static const std::vector<std::string> stems =
      toGbk({"IMG_", "DSC", "报告_", "song", "会议记录", "scan", "发票", "截图", "draft_", "合同"});
  static const std::vector<std::string> extensions =
      toGbk({".jpg", ".pdf", ".mp3", ".docx", ".mp4", ".txt", ".png", ".xlsx"});
  std::string path = pick(rng, roots);
  const int depth = 1 + static_cast<int>(rng() % 4);
  for (int d = 0; d < depth; ++d)
    path += "/" + pick(rng, dirs);
  path += "/" + pick(rng, stems) + std::to_string(rng() % 100000) + pick(rng, extensions);
  return path;
}

// Draws indexes until n of them, 1 to 6, differ; the list of 40 tags is long enough for this to
// end. The last tag gets its "+" too, as in work+scan+.
std::string makeTags(std::mt19937_64& rng) {
  const std::vector<std::string>& tags = corpusTags();
  const int n = 1 + static_cast<int>(rng() % 6);
  std::vector<std::size_t> chosen;
  while (static_cast<int>(chosen.size()) < n) {
    const std::size_t t = rng() % tags.size();
    bool seen = false;
    for (std::size_t c : chosen)
      seen = seen || c == t;
    if (!seen)
      chosen.push_back(t);
  }
  std::string out;
  for (std::size_t t : chosen)
    out += tags[t] + "+";
  return out;
}

}  // namespace

const std::vector<std::string>& corpusTags() {
  static const std::vector<std::string> tags =
      toGbk({"风景",   "家人", "工作",   "重要",  "旅行", "音乐",  "电影",   "学习",
             "收藏",   "红色", "朋友",   "宝宝",  "美食", "合同",  "发票",   "待整理",
             "已备份", "北京", "上海",   "海边",  "PDF",  "photo", "travel", "draft",
             "2020",   "2021", "work",   "music", "scan", "todo",  "Alice",  "Bob",
             "RAW",    "4K",   "老照片", "毕业",  "婚礼", "生日",  "会议",   "项目A"});
  return tags;
}

std::string corpusHash(std::uint32_t seed, std::int64_t i) {
  static const char kHex[] = "0123456789abcdef";
  // For one seed, different i give different bases, and splitMix keeps them different, so the
  // first half alone tells records apart. Seed 1 with record 2 gives 0x10000000002.
  const std::uint64_t base =
      (static_cast<std::uint64_t>(seed) << 40) ^ static_cast<std::uint64_t>(i);
  const std::uint64_t halves[] = {splitMix(base), splitMix(base ^ 0x5555555555555555ull)};
  std::string hash;
  for (std::uint64_t h : halves) {
    // Goes from the highest digit down and keeps leading zeros, so each half gives exactly 16
    // digits.
    for (int nibble = 15; nibble >= 0; --nibble)
      hash += kHex[(h >> (nibble * 4)) & 0xF];
  }
  return hash;
}

bool writeFileTagCorpus(const std::string& path, std::int64_t count, std::uint32_t seed) {
  const auto fields = schema::fileTagTableFields();
  std::unique_ptr<TableStore> store = makeSqliteTableStore();
  if (!store->createTable(path, fields) || !store->openTable(path))
    return false;
  std::mt19937_64 rng(seed);
  if (!store->beginBatch())
    return false;
  for (std::int64_t i = 0; i < count; ++i) {
    // Braces evaluate left to right, so the path takes its random numbers before the tags.
    const FieldValue values[] = {corpusHash(seed, i), makePath(rng), makeTags(rng)};
    if (!store->addRecord(values)) {
      store->rollbackBatch();
      return false;
    }
  }
  return store->commitBatch();
}

}  // namespace mirovane::bench
