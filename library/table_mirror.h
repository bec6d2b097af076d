// The records of one open table held in memory, in table order, with hash indexes for equality
// lookups. The table store serves reads and searches from here and keeps it equal to the file.
// Not thread-safe: one thread uses a mirror at a time (it may be filled on one thread and then
// handed to another).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/sqlite_handle.h"
#include "library/table_store.h"

namespace mirovane {

// Rows are packed one after another so that a scan is a walk through memory: per field either
// 4 bytes of integer or a 2-byte length and the text bytes (widths are at most 1024). They lie
// in chunks that are never moved or regrown, so that a growing table is never copied whole; a
// row that grows moves to the end of the last chunk, and a chunk is given back as soon as
// none of its bytes belong to a row.
// Each row carries the stable key (id) the file keeps it under; ids rise strictly in table
// order but may have gaps, and a row's position is its rank. Rows live in places that removal
// does not move: a removed row leaves its place empty, and a tree of counts (Fenwick) turns
// positions into places and back in O(log n) while any place is empty; a scan that steps by
// one costs O(1) per row. The indexes hold ids, so removing rows touches only their entries.
// REQUIRES: ids below 2^32 - 1.
class TableMirror {
 public:
  TableMirror() = default;
  // indexed[k] tells whether lookups on field k get a hash index; the others are scanned.
  TableMirror(std::vector<FieldType> types, std::vector<bool> indexed);

  std::int64_t rows() const { return static_cast<std::int64_t>(m_rowStart.size() - m_goneCount); }
  void clear();
  // Room for these many rows; bytes is what the rows' fields are expected to take.
  void reserve(std::size_t rows, std::size_t bytes);

  // Appends the row of a statement whose columns are id, deleted, f1..fn.
  // REQUIRES: the id is above lastId().
  void appendRow(const sqlite::Statement& row);
  // Sets the mark and fields of the row at position from such a statement (same id).
  void replaceRow(std::int64_t position, const sqlite::Statement& row);
  // Appends a row under id lastId() + 1.
  // REQUIRES: one value of the right kind per field.
  void append(std::span<const FieldValue> values);

  // The id of the last row, 0 when there is none.
  std::uint32_t lastId() const { return m_ids.empty() ? 0 : m_ids.back(); }
  std::uint32_t id(std::int64_t position) const { return m_ids[place(position)]; }
  // Position of the row with this id, or -1.
  std::int64_t positionOf(std::uint32_t id) const;

  // REQUIRES: 0 <= position < rows() for the accessors below.
  bool deleted(std::int64_t position) const { return m_deleted[place(position)] != 0; }
  void setDeleted(std::int64_t position, bool mark = true);
  FieldValue value(std::int64_t position, std::size_t k) const;
  // REQUIRES: field k is a text field. Valid until the mirror next changes.
  std::string_view textView(std::int64_t position, std::size_t k) const;
  void setValue(std::int64_t position, std::size_t k, const FieldValue& value);

  // Binds the row's deleted mark and fields to parameters first, first + 1, ... The bytes
  // bound stay valid until the mirror next changes.
  void bindRow(sqlite::Statement& statement, int first, std::int64_t position) const;

  // Ids of the marked rows, in table order.
  std::vector<std::uint32_t> deletedIds() const;
  // Drops the marked rows, keeping the order of the others: O(k log n) for k marked rows plus
  // a look over the marks, and now and then a repacking that is linear in the rows.
  void removeDeleted();
  // Builds the index of every indexed field now rather than at its first search.
  void buildIndexes();
  // Appends every row of other (same fields), which is left empty.
  // REQUIRES: other's ids are above lastId(); neither has built an index or removed a row.
  void appendAll(TableMirror&& other);

  // First row at or after start whose field k equals value byte for byte, or -1. An indexed
  // field's index is built on its first search and kept up to date from then on.
  // REQUIRES: value is of field k's kind; start >= 0.
  std::int64_t find(std::size_t k, const FieldValue& value, std::int64_t start);
  // Every row whose field k equals value, in table order.
  std::vector<std::int64_t> findAll(std::size_t k, const FieldValue& value);

 private:
  // The rows' bytes: chunks mapped from the system, each holding whole rows. An address is
  // the chunk's number in the upper 32 bits and the offset in it in the lower. A chunk keeps
  // count of the bytes rows still use in it (live); it is unmapped when that falls to zero,
  // except the last chunk, which is then filled again from its start.
  class RowBytes {
   public:
    RowBytes() = default;
    RowBytes(const RowBytes& other);
    RowBytes& operator=(const RowBytes& other);
    RowBytes(RowBytes&& other) noexcept;
    RowBytes& operator=(RowBytes&& other) noexcept;
    ~RowBytes();

    const char* at(std::uint64_t address) const {
      return m_chunks[address >> 32].data + (address & 0xFFFFFFFFu);
    }
    char* at(std::uint64_t address) {
      return m_chunks[address >> 32].data + (address & 0xFFFFFFFFu);
    }
    // Room for size bytes in one chunk, counted live. Throws std::bad_alloc when the system
    // gives no memory.
    std::uint64_t allocate(std::size_t size);
    // Makes the size bytes at address, allocated last, size + more bytes long if their chunk
    // has the room; false otherwise.
    bool extend(std::uint64_t address, std::size_t size, std::size_t more);
    // The size bytes at address belong to no row any more.
    void release(std::uint64_t address, std::size_t size);
    // Appends go to a new chunk from now on; the last one becomes like the others.
    void endLast();
    void clear();
    void reserveChunks(std::size_t bytes);
    // Appends other's chunks, which it gives up; the addresses of its bytes grow by the
    // returned amount.
    std::uint64_t take(RowBytes&& other);

    std::uint32_t chunkOf(std::uint64_t address) const {
      return static_cast<std::uint32_t>(address >> 32);
    }
    std::size_t chunkCount() const { return m_chunks.size(); }
    // Whether a chunk other than the last is mapped and less than half of it is rows'.
    bool sparse(std::uint32_t chunk) const;
    // Bytes allocated in chunks still held and not released.
    std::size_t garbage() const { return m_used - m_live; }
    std::size_t used() const { return m_used; }

   private:
    struct Chunk {
      char* data = nullptr;  // null: a number free for the next chunk
      std::size_t capacity = 0;
      std::size_t used = 0;  // from the start; the rest is free
      std::size_t live = 0;
    };
    static constexpr std::uint32_t kNoChunk = 0xFFFFFFFFu;
    void startChunk(std::size_t size);
    void unmap(std::uint32_t chunk);

    std::vector<Chunk> m_chunks;
    std::vector<std::uint32_t> m_free;  // numbers of unmapped chunks
    std::uint32_t m_last = kNoChunk;    // the chunk rows are appended to
    std::size_t m_used = 0;             // over the mapped chunks
    std::size_t m_live = 0;
  };

  // Rows by value of one field. Each distinct value has a slot (open addressing, linear
  // probing) holding the ids of the first and last row with that value; `next` (indexed by id)
  // chains each row to the following row with the same value, so a chain runs in table order.
  struct ValueIndex {
    struct Slot {
      std::uint32_t hash;
      std::uint32_t head;  // kNone: free slot
      std::uint32_t tail;
    };
    std::vector<Slot> slots;          // empty until built; else a power of two, at most half used
    std::vector<std::uint32_t> next;  // per id: id of the next row of equal value, or kNone
    std::size_t used = 0;
    bool built = false;
  };
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  // The place of the row at position, and the position of the row at a place.
  std::size_t place(std::int64_t position) const;
  std::int64_t rankOf(std::size_t place) const;
  // Place of the row with this id, or -1 (never had, or removed).
  std::int64_t placeOfId(std::uint32_t id) const;
  void removePlace(std::size_t place);
  // Closes the empty places: places become positions again.
  void closeGaps();

  // By place:
  const char* fieldAt(std::size_t place, std::size_t k) const;
  std::size_t fieldSize(const char* p, std::size_t k) const;
  std::size_t rowSize(std::size_t place) const;
  // The bytes an equality compares: a text's bytes, an integer's 4 bytes.
  std::string_view keyAt(std::size_t place, std::size_t k) const;
  std::string_view keyOfId(std::uint32_t id, std::size_t k) const {
    return keyAt(static_cast<std::size_t>(placeOfId(id)), k);
  }
  // Makes room in the built indexes' chains for the row just appended.
  void indexAppended();

  // The packed size of a value, and its packing at p; returns the bytes written.
  static std::size_t packedSize(const FieldValue& v);
  static std::size_t pack(char* p, const FieldValue& v);
  // Room for a new row of size bytes at the end of the rows' bytes, recorded for the new place.
  char* newRow(std::size_t size);
  // Gives the rows of the chunks that are mostly garbage new room at the end, one chunk at a
  // time, so that their chunks are unmapped; positions and ids stay.
  void compact();
  void compactIfWasteful();

  void build(std::size_t k);
  void dropIndexes();
  // Slot of key in index k, or the free slot where it would go.
  std::size_t probe(const ValueIndex& ix, std::size_t k, std::uint32_t hash,
                    std::string_view key) const;
  // The same, with sameKey(row) telling whether a row's value is the key.
  template <typename SameKey>
  static std::size_t probe(const ValueIndex& ix, std::uint32_t hash, SameKey sameKey);
  // By id; at is the row's place, hash the hash of its key in field k.
  void indexRow(std::size_t k, std::uint32_t id);
  void indexRow(std::size_t k, std::uint32_t id, std::uint32_t hash, std::size_t at);
  void unindexRow(std::size_t k, std::uint32_t id);
  void grow(std::size_t k);

  std::vector<FieldType> m_types;         // of the fields, in order
  std::vector<std::uint64_t> m_rowStart;  // per place: address of its packed fields in m_bytes
  std::vector<unsigned char> m_deleted;   // per place: the deleted mark (0 for an empty place)
  std::vector<std::uint32_t> m_ids;       // per place: its id, rising (kept for empty places)
  // While any place is empty: per place whether it is, and the Fenwick tree (1-based) of the
  // count of rows per place. Both empty otherwise.
  std::vector<unsigned char> m_gone;
  std::vector<std::int32_t> m_tree;
  std::size_t m_goneCount = 0;
  // The last position looked up and its place, so that stepping by one is cheap.
  // Ids of rows marked since the marks were last collected, a superset of the marked rows
  // (a mark taken back stays listed), so that collecting them needs no look at every row.
  std::vector<std::uint32_t> m_marked;
  mutable std::int64_t m_lastPosition = -1;
  mutable std::size_t m_lastPlace = 0;
  RowBytes m_bytes;
  std::vector<bool> m_indexed;        // per field
  std::vector<ValueIndex> m_indexes;  // per field; used only where m_indexed
};

}  // namespace mirovane
