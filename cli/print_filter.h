// Fingerprints as numbers, and a compact set of them that answers "maybe" or "no", for finding
// which of many files' fingerprints a large table holds without holding the table. Thread-safe
// as each declaration says.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace mirovane::cli {

// A fingerprint as two numbers: its first and last 16 hex digits.
using Print = std::pair<std::uint64_t, std::uint64_t>;

// nullopt for a text that is not 32 lowercase hex digits (no fingerprint this program
// computes). Thread-safe.
std::optional<Print> printOf(std::string_view hash);

// A set of fingerprints that may answer "maybe" for one it does not hold, never "no" for one it
// holds: a Bloom filter of 2^27 bits (16 MB) whose probes for one fingerprint all fall in one
// 512-bit block, so that adding or looking up costs one cache line, not one per probe. At
// 1,000,000 fingerprints about one false "maybe" in a hundred million looks, at 5,000,000 one in
// 20,000. Adding is safe from several threads at once.
class PrintFilter {
 public:
  PrintFilter() {
    // Mapped rather than allocated: its pages are zero until first touched, by the threads that
    // fill it, instead of being cleared here first; and huge pages where the system gives them,
    // so that its random touches rarely miss the TLB.
    void* memory =
        ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory != MAP_FAILED) {
      ::madvise(memory, kBytes, MADV_HUGEPAGE);
      m_words = static_cast<std::uint64_t*>(memory);
      m_mapped = true;
    } else {
      m_words = static_cast<std::uint64_t*>(std::aligned_alloc(64, kBytes));
      if (m_words == nullptr)
        throw std::bad_alloc();
      std::memset(m_words, 0, kBytes);
    }
  }
  ~PrintFilter() {
    if (m_mapped)
      ::munmap(m_words, kBytes);
    else
      std::free(m_words);
  }
  PrintFilter(const PrintFilter&) = delete;
  PrintFilter& operator=(const PrintFilter&) = delete;

  // Adds many at once: their cache lines are asked for first, so that the misses overlap
  // instead of coming one after another.
  void addAll(std::span<const Print> prints) {
    for (const Print& print : prints)
      __builtin_prefetch(m_words + blockOf(print) * kBlockWords, 1);
    for (const Print& print : prints)
      add(print);
  }
  // Prints gathered as bytes, 16 each, for a caller whose only room per thread is a string:
  // pack appends one; addPacked adds all those of packed, kPackedBatch at a time through addAll.
  static constexpr std::size_t kPackedBytes = 2 * sizeof(std::uint64_t);  // of one print
  static constexpr std::size_t kPackedBatch = 32;
  static void pack(const Print& print, std::string& packed) {
    char bytes[kPackedBytes];
    std::memcpy(bytes, &print.first, sizeof(std::uint64_t));
    std::memcpy(bytes + sizeof(std::uint64_t), &print.second, sizeof(std::uint64_t));
    packed.append(bytes, sizeof bytes);
  }
  void addPacked(std::string_view packed) {
    Print prints[kPackedBatch];
    const std::size_t n = packed.size() / kPackedBytes;
    for (std::size_t done = 0; done < n;) {
      const std::size_t take = std::min(kPackedBatch, n - done);
      for (std::size_t k = 0; k < take; ++k) {
        const char* at = packed.data() + (done + k) * kPackedBytes;
        std::memcpy(&prints[k].first, at, sizeof(std::uint64_t));
        std::memcpy(&prints[k].second, at + sizeof(std::uint64_t), sizeof(std::uint64_t));
      }
      addAll({prints, take});
      done += take;
    }
  }
  void add(const Print& print) {
    std::uint64_t* block = m_words + blockOf(print) * kBlockWords;
    std::uint64_t masks[kBlockWords] = {};
    spread(print, masks);
    for (std::size_t w = 0; w < kBlockWords; ++w) {
      if (masks[w] != 0)
        std::atomic_ref<std::uint64_t>(block[w]).fetch_or(masks[w], std::memory_order_relaxed);
    }
  }
  bool mayHold(const Print& print) const {
    std::uint64_t* block = m_words + blockOf(print) * kBlockWords;
    std::uint64_t masks[kBlockWords] = {};
    spread(print, masks);
    for (std::size_t w = 0; w < kBlockWords; ++w) {
      if ((std::atomic_ref<std::uint64_t>(block[w]).load(std::memory_order_relaxed) & masks[w]) !=
          masks[w])
        return false;
    }
    return true;
  }

 private:
  static constexpr std::size_t kBlockWords = 8;  // 512 bits: one cache line
  static constexpr std::uint64_t kBlocks = (std::uint64_t{1} << 27) / 512;
  static constexpr std::size_t kBytes = kBlocks * kBlockWords * sizeof(std::uint64_t);
  static constexpr int kProbes = 7;
  // The halves of an MD5 are as good as independent hashes: the first picks the block, the
  // second the bits within it, 9 bits per probe.
  static std::uint64_t blockOf(const Print& print) { return print.first & (kBlocks - 1); }
  static void spread(const Print& print, std::uint64_t (&masks)[kBlockWords]) {
    for (int k = 0; k < kProbes; ++k) {
      const std::uint64_t bit = (print.second >> (9 * k)) & 511;
      masks[bit >> 6] |= std::uint64_t{1} << (bit & 63);
    }
  }
  std::uint64_t* m_words = nullptr;  // kBlocks blocks of kBlockWords, 64-byte aligned
  bool m_mapped = false;
};

}  // namespace mirovane::cli
