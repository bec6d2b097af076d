// Generator of file-tag tables for benchmarks: realistic GBK paths, 32-digit fingerprints and
// tag strings of 1 to 6 Chinese and Latin tags. Deterministic for a seed. Thread-compatible.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirovane::bench {

// Writes a file-tag table (hash 32, 路径 200, 标签 512) of count records at path, replacing any
// file there. Returns false when the table cannot be written.
bool writeFileTagCorpus(const std::string& path, std::int64_t count, std::uint32_t seed);

// The fingerprint of record i in the corpus written with seed; distinct per record.
std::string corpusHash(std::uint32_t seed, std::int64_t i);

// The tags (GBK) the tag strings are drawn from.
const std::vector<std::string>& corpusTags();

}  // namespace mirovane::bench
