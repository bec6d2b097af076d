/*
 * Keeps a table's rows packed in mapped chunks and finds them by value through hash indexes. A row
 * goes by three numbers: its id, ascending and fixed; its place, the subscript into m_rowStart,
 * m_ids and m_deleted; and its position, its rank among the rows still there. Place and position
 * are equal until removeDeleted empties places; from then on a tree of counts converts one into
 * the other. Indexes refer to ids, so neither bytes that move in a compaction nor places that
 * shift in closeGaps disturb them. setValue must unindex a row before its bytes change and index
 * it again afterwards.
 */
#include "library/table_mirror.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <new>

namespace mirovane {
namespace {

// Fields lie one behind the other without padding, so a number may start at any address; memcpy
// reads it where a cast pointer would need alignment.
std::int32_t readInt(const char* p) {
  std::int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The 16-bit length that packText puts before the text's bytes.
std::size_t textLength(const char* p) {
  std::uint16_t n;
  std::memcpy(&n, p, sizeof n);
  return n;
}

// A chunk of this size holds several thousand rows of a wide table; a larger row gets a chunk
// of its own. Mapped pages cost memory only once written.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

// Must agree with packText, since rows are allocated by this size and then filled: "abc" takes 2 +
// 3 = 5 bytes, and a text of 70000 bytes is cut to 65535 and takes 65537.
std::size_t textSize(std::string_view text) {
  return 2 + std::min<std::size_t>(text.size(), 0xFFFF);
}

std::size_t packInt(char* p, std::int32_t v) {
  std::memcpy(p, &v, sizeof v);
  return sizeof v;
}

// Writes the length, then the bytes, cut at 65535 so that the length fits its 16 bits. Returns the
// bytes written, by which the caller moves on to the next field.
std::size_t packText(char* p, std::string_view text) {
  const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0xFFFF));
  std::memcpy(p, &n, sizeof n);
  // An empty view may have a null data pointer, which memcpy must not be given even for no bytes.
  if (n > 0)
    std::memcpy(p + 2, text.data(), n);
  return 2 + std::size_t{n};
}

// Folds the upper half of the hash into the lower, so that the 32 bits a slot stores depend on
// both.
std::uint32_t hashOf(std::string_view key) {
  const std::size_t h = std::hash<std::string_view>{}(key);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// The bytes of a condition's value as keyAt gives them for a stored value of that kind.
std::string_view keyOf(const FieldValue& value, std::int32_t& scratch) {
  // A number's view points into scratch and a text's into value, so both must outlive the key.
  if (const auto* number = std::get_if<std::int32_t>(&value)) {
    scratch = *number;
    return {reinterpret_cast<const char*>(&scratch), sizeof scratch};
  }
  return std::get<std::string>(value);
}

}  // namespace

// Copies chunk by chunk under the same numbers, unmapped entries included, so that the row
// addresses of the copied mirror hold for its own chunks.
TableMirror::RowBytes::RowBytes(const RowBytes& other)
    : m_free(other.m_free), m_last(other.m_last), m_used(other.m_used), m_live(other.m_live) {
  // With the room reserved, push_back below cannot throw and lose a chunk just mapped.
  m_chunks.reserve(other.m_chunks.size());
  try {
    for (const Chunk& c : other.m_chunks) {
      Chunk copy = c;
      if (c.data != nullptr) {
        void* p =
            ::mmap(nullptr, c.capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
          throw std::bad_alloc();
        copy.data = static_cast<char*>(p);
        // Only the used bytes are copied; the rest of the new chunk stays unwritten.
        std::memcpy(copy.data, c.data, c.used);
      }
      m_chunks.push_back(copy);
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the chunks mapped so
    // far are unmapped here.
    clear();
    throw;
  }
}

// The copy is complete before the move assignment drops the old chunks: if it throws, this object
// is unchanged.
TableMirror::RowBytes& TableMirror::RowBytes::operator=(const RowBytes& other) {
  if (this != &other)
    *this = RowBytes(other);
  return *this;
}

TableMirror::RowBytes::RowBytes(RowBytes&& other) noexcept
    : m_chunks(std::move(other.m_chunks)),
      m_free(std::move(other.m_free)),
      m_last(other.m_last),
      m_used(other.m_used),
      m_live(other.m_live) {
  // The source must own no chunk afterwards, or both destructors would unmap the same memory.
  other.m_chunks.clear();
  other.m_free.clear();
  other.m_last = kNoChunk;
  other.m_used = 0;
  other.m_live = 0;
}

TableMirror::RowBytes& TableMirror::RowBytes::operator=(RowBytes&& other) noexcept {
  if (this != &other) {
    clear();
    m_chunks.swap(other.m_chunks);
    m_free.swap(other.m_free);
    std::swap(m_last, other.m_last);
    std::swap(m_used, other.m_used);
    std::swap(m_live, other.m_live);
  }
  return *this;
}

TableMirror::RowBytes::~RowBytes() {
  clear();
}

void TableMirror::RowBytes::clear() {
  for (Chunk& c : m_chunks) {
    if (c.data != nullptr)
      ::munmap(c.data, c.capacity);
  }
  m_chunks.clear();
  m_free.clear();
  m_last = kNoChunk;
  m_used = 0;
  m_live = 0;
}

// Makes room for the chunks' entries and maps nothing: 10 MiB asks for 11 more entries.
void TableMirror::RowBytes::reserveChunks(std::size_t bytes) {
  m_chunks.reserve(m_chunks.size() + bytes / kChunkBytes + 1);
}

// Maps a chunk for at least size bytes and makes it the one rows are appended to. The capacity is
// a multiple of kChunkBytes: a row of 1.5 MiB gets 2 MiB. The mapping comes first, so that a
// failure leaves the chunks as they were.
void TableMirror::RowBytes::startChunk(std::size_t size) {
  const std::size_t capacity =
      std::max(kChunkBytes, (size + kChunkBytes - 1) / kChunkBytes * kChunkBytes);
  void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED)
    throw std::bad_alloc();
  if (m_last != kNoChunk && m_chunks[m_last].live == 0)
    unmap(m_last);  // kept only while rows were appended to it
  std::uint32_t number;
  // Numbers of unmapped chunks are used again, which keeps m_chunks from growing with every chunk
  // that comes and goes.
  if (!m_free.empty()) {
    number = m_free.back();
    m_free.pop_back();
  } else {
    number = static_cast<std::uint32_t>(m_chunks.size());
    m_chunks.emplace_back();
  }
  m_chunks[number] = Chunk{static_cast<char*>(p), capacity, 0, 0};
  m_last = number;
}

// Gives the memory back but keeps the entry, since erasing it would renumber the later chunks and
// break the addresses that name them. The number goes to m_free for startChunk.
void TableMirror::RowBytes::unmap(std::uint32_t number) {
  Chunk& c = m_chunks[number];
  ::munmap(c.data, c.capacity);
  m_used -= c.used;
  m_live -= c.live;
  c = Chunk{};
  m_free.push_back(number);
  if (number == m_last)
    m_last = kNoChunk;
}

// An address is the chunk's number in the upper 32 bits and the offset in the lower: offset 100 of
// chunk 2 is 0x200000064. The bytes are not filled in, and they lie within one chunk; a last chunk
// without the room is left as it is and a new one started.
std::uint64_t TableMirror::RowBytes::allocate(std::size_t size) {
  if (m_last == kNoChunk || m_chunks[m_last].capacity - m_chunks[m_last].used < size)
    startChunk(size);
  Chunk& c = m_chunks[m_last];
  const std::uint64_t address = (std::uint64_t{m_last} << 32) | c.used;
  c.used += size;
  c.live += size;
  m_used += size;
  m_live += size;
  return address;
}

// Lengthens a row where it lies, which works only if it ends exactly where the last chunk's used
// bytes end and the chunk has the room. On false nothing has changed and the caller must move the
// row.
bool TableMirror::RowBytes::extend(std::uint64_t address, std::size_t size, std::size_t more) {
  const std::uint32_t number = chunkOf(address);
  if (number != m_last)
    return false;
  Chunk& c = m_chunks[number];
  if ((address & 0xFFFFFFFFu) + size != c.used || c.capacity - c.used < more)
    return false;
  c.used += more;
  c.live += more;
  m_used += more;
  m_live += more;
  return true;
}

// Only counts the bytes as garbage until the chunk's last live byte goes. Then the chunk being
// appended to starts over at offset 0, and another one is unmapped, so a caller must have copied
// what it still needs.
void TableMirror::RowBytes::release(std::uint64_t address, std::size_t size) {
  const std::uint32_t number = chunkOf(address);
  Chunk& c = m_chunks[number];
  c.live -= size;
  m_live -= size;
  if (c.live > 0)
    return;
  if (number == m_last) {
    m_used -= c.used;
    c.used = 0;
  } else {
    unmap(number);
  }
}

// Closes the chunk to appends, so that sparse may judge it and release may unmap it; the next
// allocate starts a new one.
void TableMirror::RowBytes::endLast() {
  if (m_last == kNoChunk)
    return;
  if (m_chunks[m_last].live == 0)
    unmap(m_last);
  m_last = kNoChunk;
}

// With 1000 bytes used, 499 live ones make a chunk sparse and 500 do not. The chunk being appended
// to does not count, since its rows may still be increasing.
bool TableMirror::RowBytes::sparse(std::uint32_t number) const {
  const Chunk& c = m_chunks[number];
  return c.data != nullptr && number != m_last && c.live * 2 < c.used;
}

// Takes over other's chunks behind its own and returns what must be added to other's addresses.
// With 3 chunks here, other's chunk 1 becomes chunk 4; the offsets in the lower 32 bits are
// untouched.
std::uint64_t TableMirror::RowBytes::take(RowBytes&& other) {
  const auto base = static_cast<std::uint32_t>(m_chunks.size());
  if (other.m_last != kNoChunk) {
    if (m_last != kNoChunk && m_chunks[m_last].live == 0)
      unmap(m_last);
    m_last = base + other.m_last;  // appends follow other's rows
  }
  m_chunks.insert(m_chunks.end(), other.m_chunks.begin(), other.m_chunks.end());
  for (std::uint32_t number : other.m_free)
    m_free.push_back(base + number);
  m_used += other.m_used;
  m_live += other.m_live;
  other.m_chunks.clear();  // the chunks are ours now
  other.m_free.clear();
  other.m_last = kNoChunk;
  other.m_used = 0;
  other.m_live = 0;
  return std::uint64_t{base} << 32;
}

TableMirror::TableMirror(std::vector<FieldType> types, std::vector<bool> indexed)
    : m_types(std::move(types)), m_indexed(std::move(indexed)), m_indexes(m_types.size()) {
  // A shorter list of flags leaves the remaining fields without an index.
  m_indexed.resize(m_types.size(), false);
}

void TableMirror::clear() {
  m_rowStart.clear();
  m_deleted.clear();
  m_ids.clear();
  m_gone.clear();
  m_tree.clear();
  m_goneCount = 0;
  m_marked.clear();
  m_lastPosition = -1;
  m_bytes.clear();
  dropIndexes();
}

void TableMirror::reserve(std::size_t rows, std::size_t bytes) {
  m_rowStart.reserve(rows);
  m_deleted.reserve(rows);
  m_ids.reserve(rows);
  m_bytes.reserveChunks(bytes);
}

// Records the new row's start and returns its unfilled bytes. The caller must fill exactly size
// bytes and then push the id and the mark, so that the three lists have equal lengths again before
// indexAppended.
char* TableMirror::newRow(std::size_t size) {
  const std::uint64_t address = m_bytes.allocate(size);
  m_rowStart.push_back(address);
  return m_bytes.at(address);
}

// Takes a row whose column 0 is the id, column 1 the deletion mark and the rest the fields. Its id
// must be above those already here, since placeOfId searches m_ids by halves. The first pass adds
// up the size, the second writes the fields.
void TableMirror::appendRow(const sqlite::Statement& row) {
  // Each column is asked for once: the engine's accessors cost more than the copying.
  constexpr std::size_t kInline = 8;
  std::array<std::string_view, kInline> inlineTexts;
  std::vector<std::string_view> moreTexts;
  std::string_view* texts = inlineTexts.data();
  if (m_types.size() > kInline) {
    moreTexts.resize(m_types.size());
    texts = moreTexts.data();
  }
  std::size_t size = 0;
  for (std::size_t k = 0; k < m_types.size(); ++k) {
    if (m_types[k] == FieldType::Integer) {
      size += 4;
    } else {
      texts[k] = row.columnBytes(static_cast<int>(k) + 2);
      size += textSize(texts[k]);
    }
  }
  char* p = newRow(size);
  for (std::size_t k = 0; k < m_types.size(); ++k) {
    if (m_types[k] == FieldType::Integer) {
      p += packInt(p, static_cast<std::int32_t>(row.columnInt(static_cast<int>(k) + 2)));
    } else {
      p += packText(p, texts[k]);
    }
  }
  m_ids.push_back(static_cast<std::uint32_t>(row.columnInt(0)));
  m_deleted.push_back(row.columnInt(1) != 0);
  if (m_deleted.back() != 0)
    m_marked.push_back(m_ids.back());
  indexAppended();
}

// Keeps the row's id and place; the id in column 0 is not read. Each setValue may move the row's
// bytes, so each finds the row anew.
void TableMirror::replaceRow(std::int64_t position, const sqlite::Statement& row) {
  setDeleted(position, row.columnInt(1) != 0);
  for (std::size_t k = 0; k < m_types.size(); ++k) {
    const int column = static_cast<int>(k) + 2;
    if (m_types[k] == FieldType::Integer) {
      setValue(position, k, static_cast<std::int32_t>(row.columnInt(column)));
    } else {
      setValue(position, k, std::string(row.columnBytes(column)));
    }
  }
}

// Needs one value per field, in field order and of the field's kind: the bytes are packed by the
// kind of each value but read back by m_types.
void TableMirror::append(std::span<const FieldValue> values) {
  std::size_t size = 0;
  for (const FieldValue& v : values)
    size += packedSize(v);
  char* p = newRow(size);
  for (const FieldValue& v : values)
    p += pack(p, v);
  m_ids.push_back(lastId() + 1);
  m_deleted.push_back(0);
  indexAppended();
}

// Runs after the row is in m_rowStart, m_ids and m_deleted, and brings the tree and the built
// indexes up to it.
void TableMirror::indexAppended() {
  const std::uint32_t id = m_ids.back();
  if (m_goneCount > 0) {
    // Node n of the tree covers the places (n - lowbit(n), n]; the new place n is occupied.
    m_gone.push_back(0);
    const std::size_t n = m_rowStart.size();
    const std::size_t low = n & (~n + 1);
    std::int32_t covered = 1;
    // For n = 12, low is 4 and the node covers places 9 to 12, counted from 1: the new row itself,
    // node 11 (place 11) and node 10 (places 9 and 10).
    for (std::size_t child = n - 1; child > n - low; child -= child & (~child + 1))
      covered += m_tree[child];
    m_tree.push_back(covered);
  }
  for (std::size_t k = 0; k < m_types.size(); ++k) {
    if (m_indexes[k].built) {
      // Chains are subscripted by id, not by place, so next must reach up to the new id.
      m_indexes[k].next.resize(static_cast<std::size_t>(id) + 1, kNone);
      indexRow(k, id);
    }
  }
}

// Removed rows keep their ids in m_ids, so the list stays ascending and can be searched by halves;
// m_gone then tells whether the row is still there. -1 for an unknown or removed id.
std::int64_t TableMirror::placeOfId(std::uint32_t id) const {
  const auto it = std::lower_bound(m_ids.begin(), m_ids.end(), id);
  if (it == m_ids.end() || *it != id)
    return -1;
  const auto at = static_cast<std::size_t>(it - m_ids.begin());
  if (m_goneCount > 0 && m_gone[at] != 0)
    return -1;
  return static_cast<std::int64_t>(at);
}

std::int64_t TableMirror::positionOf(std::uint32_t id) const {
  const std::int64_t at = placeOfId(id);
  return at < 0 ? -1 : rankOf(static_cast<std::size_t>(at));
}

// Turns a position into a place. The last answer is remembered, so that a walk through the table
// in order steps from row to row instead of searching the tree each time. The position must be
// that of a row still there.
std::size_t TableMirror::place(std::int64_t position) const {
  if (m_goneCount == 0)
    return static_cast<std::size_t>(position);
  if (position == m_lastPosition)
    return m_lastPlace;
  std::size_t at;
  // The second test keeps position 0 from matching the -1 that stands for no remembered answer.
  if (position == m_lastPosition + 1 && m_lastPosition >= 0) {
    at = m_lastPlace + 1;
    while (m_gone[at] != 0)
      ++at;
  } else {
    // The largest node prefix with fewer than position + 1 rows ends just before the place.
    std::size_t node = 0;
    // With five places of which place 1 is empty, position 2 looks for the third row: node 4
    // counts 3, not fewer than 3, and is skipped; node 2 counts 1 and is taken, leaving 2; node 3
    // counts 1 and is taken, leaving 1. The answer is place 3.
    auto remaining = static_cast<std::int32_t>(position + 1);
    std::size_t step = std::bit_floor(m_rowStart.size());
    for (; step > 0; step >>= 1) {
      if (node + step <= m_rowStart.size() && m_tree[node + step] < remaining) {
        node += step;
        remaining -= m_tree[node];
      }
    }
    at = node;
  }
  m_lastPosition = position;
  m_lastPlace = at;
  return at;
}

// The reverse of place: adds up the rows in the places before at, dropping the lowest set bit from
// node to node. For at = 6 these are nodes 6 and 4.
std::int64_t TableMirror::rankOf(std::size_t at) const {
  if (m_goneCount == 0)
    return static_cast<std::int64_t>(at);
  std::int64_t rank = 0;
  for (std::size_t node = at; node > 0; node -= node & (~node + 1))
    rank += m_tree[node];
  return rank;
}

// Empties a place that still holds a row; emptying it twice would spoil the counts. The tree
// exists only while m_goneCount is above 0. The start and the id stay in their lists, so that
// later places do not shift.
void TableMirror::removePlace(std::size_t at) {
  if (m_goneCount == 0) {
    // The first empty place: every place counts one row, so node n, which covers the places
    // (n - lowbit(n), n], counts lowbit(n) of them.
    const std::size_t n = m_rowStart.size();
    // Room for the rows' own room: appends must not regrow these all at once.
    m_gone.reserve(m_rowStart.capacity());
    m_tree.reserve(m_rowStart.capacity() + 1);
    m_gone.assign(n, 0);
    m_tree.resize(n + 1);
    m_tree[0] = 0;
    for (std::size_t node = 1; node <= n; ++node)
      m_tree[node] = static_cast<std::int32_t>(node & (~node + 1));
  }
  m_gone[at] = 1;
  m_deleted[at] = 0;
  ++m_goneCount;
  // Every node covering the place loses one: for place 2 in a tree of five these are nodes 3 and
  // 4.
  for (std::size_t node = at + 1; node < m_tree.size(); node += node & (~node + 1))
    --m_tree[node];
  m_bytes.release(m_rowStart[at], rowSize(at));
  // The remembered place may now belong to another position.
  m_lastPosition = -1;
}

// Moves the remaining rows' entries down over the empty places, in order. Positions and ids stay
// the same; only places change, so no place may be kept across this call. It reads m_gone, so
// there must be an empty place.
void TableMirror::closeGaps() {
  std::size_t out = 0;
  for (std::size_t at = 0; at < m_rowStart.size(); ++at) {
    if (m_gone[at] != 0)
      continue;
    m_rowStart[out] = m_rowStart[at];
    m_ids[out] = m_ids[at];
    m_deleted[out] = m_deleted[at];
    ++out;
  }
  m_rowStart.resize(out);
  m_ids.resize(out);
  m_deleted.resize(out);
  m_gone.clear();
  m_tree.clear();
  m_goneCount = 0;
  m_lastPosition = -1;
}

// m_marked collects candidates only: taking a mark back leaves the id in it, and marking again
// adds it twice. deletedIds sorts that out.
void TableMirror::setDeleted(std::int64_t position, bool mark) {
  const std::size_t at = place(position);
  if (mark && m_deleted[at] == 0)
    m_marked.push_back(m_ids[at]);
  m_deleted[at] = mark ? 1 : 0;
}

// Checks each candidate against the row's present mark, so that only marked rows still there come
// back, ascending and once each, without a pass over the whole table.
std::vector<std::uint32_t> TableMirror::deletedIds() const {
  std::vector<std::uint32_t> ids;
  for (std::uint32_t id : m_marked) {
    const std::int64_t at = placeOfId(id);
    if (at >= 0 && m_deleted[static_cast<std::size_t>(at)] != 0)
      ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

FieldValue TableMirror::value(std::int64_t position, std::size_t k) const {
  const char* p = fieldAt(place(position), k);
  if (m_types[k] == FieldType::Integer)
    return readInt(p);
  return std::string(p + 2, textLength(p));
}

// For text fields only. The view points into the row's own bytes, so a change of the row or a
// compaction can end it.
std::string_view TableMirror::textView(std::int64_t position, std::size_t k) const {
  const char* p = fieldAt(place(position), k);
  return std::string_view(p + 2, textLength(p));
}

// Replaces one field and keeps the later ones behind it. In a row of a number, "abc" and a number
// (4 + 5 + 4 bytes), setting the text to "abcdef" gives offset 4, oldSize 5, newSize 8 and after
// 4, and the row grows from 13 to 16 bytes.
void TableMirror::setValue(std::int64_t position, std::size_t k, const FieldValue& value) {
  const std::size_t at = place(position);
  const std::uint32_t row = m_ids[at];
  // unindexRow finds the chain by the value still in the row, so it must come before any byte
  // changes.
  if (m_indexes[k].built)
    unindexRow(k, row);
  const std::uint64_t start = m_rowStart[at];
  const std::size_t size = rowSize(at);
  const auto offset = static_cast<std::size_t>(fieldAt(at, k) - m_bytes.at(start));
  const std::size_t oldSize = fieldSize(m_bytes.at(start) + offset, k);
  const std::size_t newSize = packedSize(value);
  const std::size_t after = size - offset - oldSize;  // bytes of the later fields
  if (newSize <= oldSize) {
    // In place: the later fields move down, and the row gives up its last bytes.
    char* p = m_bytes.at(start) + offset;
    if (newSize < oldSize) {
      std::memmove(p + newSize, p + oldSize, after);
      // The row keeps at least its other bytes live, so this release cannot unmap the chunk it
      // lies in.
      m_bytes.release(start + (size - (oldSize - newSize)), oldSize - newSize);
    }
    pack(p, value);
  } else if (m_bytes.extend(start, size, newSize - oldSize)) {
    // The row was the last one appended and its chunk has the room.
    char* p = m_bytes.at(start) + offset;
    std::memmove(p + newSize, p + oldSize, after);
    pack(p, value);
  } else {
    // A new place at the end; chunks never move, so the old bytes stay readable until released.
    const std::uint64_t moved = m_bytes.allocate(size - oldSize + newSize);
    char* to = m_bytes.at(moved);
    const char* from = m_bytes.at(start);
    std::memcpy(to, from, offset);
    pack(to + offset, value);
    std::memcpy(to + offset + newSize, from + offset + oldSize, after);
    // Released after the copying, since this may unmap the old chunk.
    m_bytes.release(start, size);
    m_rowStart[at] = moved;
  }
  if (m_indexes[k].built)
    indexRow(k, row);
  compactIfWasteful();
}

// Waits for more than a chunk of garbage that is also more than half of the used bytes: 6 MiB of
// 10 compacts, 5 MiB of 10 does not. Small mirrors are thus left alone, and large ones do not
// compact at every change.
void TableMirror::compactIfWasteful() {
  if (m_bytes.garbage() > kChunkBytes && m_bytes.garbage() > m_bytes.used() / 2)
    compact();
}

// Binds the deletion mark at parameter first and the fields from first + 1 on, reading the row in
// a single walk rather than through fieldAt, which starts at the first field each time.
void TableMirror::bindRow(sqlite::Statement& statement, int first, std::int64_t position) const {
  const std::size_t at = place(position);
  statement.bindInt(first, m_deleted[at]);
  const char* p = m_bytes.at(m_rowStart[at]);
  for (std::size_t k = 0; k < m_types.size(); ++k) {
    const int parameter = first + 1 + static_cast<int>(k);
    if (m_types[k] == FieldType::Integer) {
      statement.bindInt(parameter, readInt(p));
    } else {
      statement.bindBytes(parameter, {p + 2, textLength(p)});
    }
    p += fieldSize(p, k);
  }
}

void TableMirror::removeDeleted() {
  const std::vector<std::uint32_t> ids = deletedIds();
  if (ids.empty()) {
    m_marked.clear();  // only marks taken back
    return;
  }
  if (ids.size() == static_cast<std::size_t>(rows())) {
    clear();
    return;
  }
  // All rows leave the indexes before the first place is emptied: a search in an index compares
  // with rows on its chains, which must still be found by id.
  for (std::uint32_t id : ids) {
    for (std::size_t k = 0; k < m_types.size(); ++k) {
      if (m_indexes[k].built)
        unindexRow(k, id);
    }
  }
  for (std::uint32_t id : ids)
    removePlace(static_cast<std::size_t>(placeOfId(id)));
  m_marked.clear();
  // Empty places cost every lookup a walk through the tree: close them once they are many.
  if (m_goneCount * 4 > m_rowStart.size())
    closeGaps();
  compactIfWasteful();
}

// Joins the lists as they are and extends neither m_gone, m_tree nor the indexes. So neither
// mirror may have empty places, this one may have no built index, and other's ids must all be
// above the ids here.
void TableMirror::appendAll(TableMirror&& other) {
  const std::uint64_t base = m_bytes.take(std::move(other.m_bytes));
  m_rowStart.reserve(m_rowStart.size() + other.m_rowStart.size());
  for (std::uint64_t start : other.m_rowStart)
    m_rowStart.push_back(base + start);
  m_ids.insert(m_ids.end(), other.m_ids.begin(), other.m_ids.end());
  m_deleted.insert(m_deleted.end(), other.m_deleted.begin(), other.m_deleted.end());
  m_marked.insert(m_marked.end(), other.m_marked.begin(), other.m_marked.end());
  other.clear();
}

// Does ahead of time what find would otherwise do at the first search of each indexed field.
void TableMirror::buildIndexes() {
  for (std::size_t k = 0; k < m_types.size(); ++k) {
    if (m_indexed[k] && !m_indexes[k].built)
      build(k);
  }
}

// The first position from start on whose field k holds value, or -1. Only bytes are compared, so
// value must be of the field's kind. A field without an index is read row by row.
std::int64_t TableMirror::find(std::size_t k, const FieldValue& value, std::int64_t start) {
  std::int32_t scratch = 0;
  const std::string_view key = keyOf(value, scratch);
  if (!m_indexed[k]) {
    for (std::int64_t r = start; r < rows(); ++r) {
      if (keyAt(place(r), k) == key)
        return r;
    }
    return -1;
  }
  // The id of the row at start is needed below, so there must be one.
  if (start >= rows())
    return -1;
  if (!m_indexes[k].built)
    build(k);
  const ValueIndex& ix = m_indexes[k];
  const ValueIndex::Slot& slot = ix.slots[probe(ix, k, hashOf(key), key)];
  const std::uint32_t startId = m_ids[place(start)];
  // Past this test the tail is at or after start, so the walk along the chain is sure to end: on
  // the chain 3, 8, 20 a start at id 9 stops at 20.
  if (slot.head == kNone || slot.tail < startId)
    return -1;
  std::uint32_t r = slot.head;
  while (r < startId)
    r = ix.next[r];
  return positionOf(r);
}

std::vector<std::int64_t> TableMirror::findAll(std::size_t k, const FieldValue& value) {
  std::vector<std::int64_t> found;
  for (std::int64_t r = find(k, value, 0); r >= 0;) {
    found.push_back(r);
    // Follows the chain from the row just found; calling find again would walk it from its head
    // for every hit.
    if (m_indexed[k]) {
      const std::uint32_t next = m_indexes[k].next[m_ids[place(r)]];
      r = next == kNone ? -1 : positionOf(next);
    } else {
      r = find(k, value, r + 1);
    }
  }
  return found;
}

// Only the row's start is stored, so the fields before k are stepped over one by one.
const char* TableMirror::fieldAt(std::size_t at, std::size_t k) const {
  const char* p = m_bytes.at(m_rowStart[at]);
  for (std::size_t i = 0; i < k; ++i)
    p += fieldSize(p, i);
  return p;
}

std::size_t TableMirror::fieldSize(const char* p, std::size_t k) const {
  return m_types[k] == FieldType::Integer ? 4 : 2 + textLength(p);
}

// The size is not stored either but worked out from where the last field ends; there must be at
// least one field.
std::size_t TableMirror::rowSize(std::size_t at) const {
  const std::size_t lastField = m_types.size() - 1;
  const char* last = fieldAt(at, lastField);
  return static_cast<std::size_t>(last - m_bytes.at(m_rowStart[at])) + fieldSize(last, lastField);
}

// A field's bare bytes, without a text's length, in the form keyOf gives for a value looked for.
std::string_view TableMirror::keyAt(std::size_t at, std::size_t k) const {
  const char* p = fieldAt(at, k);
  if (m_types[k] == FieldType::Integer)
    return {p, 4};
  return {p + 2, textLength(p)};
}

std::size_t TableMirror::packedSize(const FieldValue& v) {
  return std::holds_alternative<std::int32_t>(v) ? 4 : textSize(std::get<std::string>(v));
}

std::size_t TableMirror::pack(char* p, const FieldValue& v) {
  if (const auto* number = std::get_if<std::int32_t>(&v))
    return packInt(p, *number);
  return packText(p, std::get<std::string>(v));
}

void TableMirror::compact() {
  // The last chunk takes part too, so that afterwards at most half of the bytes are garbage
  // and the next compaction waits for as much garbage again.
  m_bytes.endLast();
  // The rows of each sparse chunk, in place order, grouped by chunk (a counting sort).
  const std::size_t chunks = m_bytes.chunkCount();
  std::vector<unsigned char> sparse(chunks);
  for (std::size_t c = 0; c < chunks; ++c)
    sparse[c] = m_bytes.sparse(static_cast<std::uint32_t>(c)) ? 1 : 0;
  // After the sums, first[c] is where chunk c's rows begin in moving: with three rows in chunk 0
  // and two in chunk 2 it holds 0, 3, 3, 5.
  std::vector<std::uint32_t> first(chunks + 1, 0);
  // An empty place keeps its old start, whose bytes are released and may be unmapped, so it must
  // not be moved.
  auto live = [&](std::size_t at) { return m_goneCount == 0 || m_gone[at] == 0; };
  for (std::size_t at = 0; at < m_rowStart.size(); ++at) {
    const std::uint32_t c = m_bytes.chunkOf(m_rowStart[at]);
    if (live(at) && sparse[c] != 0)
      ++first[c + 1];
  }
  for (std::size_t c = 0; c < chunks; ++c)
    first[c + 1] += first[c];
  std::vector<std::uint32_t> moving(first[chunks]);
  std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
  for (std::size_t at = 0; at < m_rowStart.size(); ++at) {
    const std::uint32_t c = m_bytes.chunkOf(m_rowStart[at]);
    if (live(at) && sparse[c] != 0)
      moving[fill[c]++] = static_cast<std::uint32_t>(at);
  }
  // A chunk is unmapped as its last row leaves, before the next one's rows move: the moves
  // never hold more than a chunk beyond the rows' own bytes.
  for (std::uint32_t at : moving) {
    // The size and the bytes are read before release, which may unmap the chunk they are in.
    const std::uint64_t start = m_rowStart[at];
    const std::size_t size = rowSize(at);
    const std::uint64_t moved = m_bytes.allocate(size);
    std::memcpy(m_bytes.at(moved), m_bytes.at(start), size);
    m_bytes.release(start, size);
    m_rowStart[at] = moved;
  }
}

void TableMirror::build(std::size_t k) {
  ValueIndex& ix = m_indexes[k];
  const std::size_t n = static_cast<std::size_t>(rows());
  // A power of two, so that a mask picks the slot, and more than twice the rows, so that no
  // insertion below makes the index grow: 100 rows get 256 slots.
  ix.slots.assign(std::max<std::size_t>(16, std::bit_ceil(n * 2 + 1)),
                  ValueIndex::Slot{0, kNone, kNone});
  // The chains grow by one with every append: room for a quarter more, like the rows' own.
  const std::size_t ids = static_cast<std::size_t>(lastId()) + 1;
  ix.next.reserve(ids + ids / 4);
  ix.next.assign(ids, kNone);
  ix.used = 0;
  ix.built = true;
  // Inserting rows in the order of their home slots walks the slot array once instead of
  // jumping to a random place per row, which on a large table is most of the cost. A stable
  // radix sort by home slot keeps equal values in table order, as their chains need.
  struct Entry {
    std::uint32_t hash;
    std::uint32_t row;  // place
  };
  std::vector<Entry> entries;
  entries.reserve(n);
  for (std::size_t at = 0; at < m_rowStart.size(); ++at) {
    if (m_goneCount == 0 || m_gone[at] == 0)
      entries.push_back({hashOf(keyAt(at, k)), static_cast<std::uint32_t>(at)});
  }
  const std::uint32_t mask = static_cast<std::uint32_t>(ix.slots.size() - 1);
  std::vector<Entry> sorted(n);
  // Sorts by 11 bits of the home slot per pass, lowest first, and stops when the mask has no bits
  // left: 256 slots take one pass, 262144 take two.
  for (int shift = 0; shift < 32 && (mask >> shift) != 0; shift += 11) {
    // Counted one entry higher, so that after the sums counts[b] is where digit b's entries begin.
    std::vector<std::size_t> counts(2049, 0);
    for (const Entry& e : entries)
      ++counts[(((e.hash & mask) >> shift) & 2047) + 1];
    for (std::size_t b = 1; b < counts.size(); ++b)
      counts[b] += counts[b - 1];
    for (const Entry& e : entries)
      sorted[counts[((e.hash & mask) >> shift) & 2047]++] = e;
    entries.swap(sorted);
  }
  for (const Entry& e : entries)
    indexRow(k, m_ids[e.row], e.hash, e.row);
}

// Leaves the indexes unbuilt; the next search of an indexed field builds its own again.
void TableMirror::dropIndexes() {
  for (ValueIndex& ix : m_indexes)
    ix = ValueIndex();
}

// Returns the slot of the key, or the empty slot where it would go. Searching on from the home
// slot is sure to end, because indexRow keeps at least half of the slots empty.
template <typename SameKey>
std::size_t TableMirror::probe(const ValueIndex& ix, std::uint32_t hash, SameKey sameKey) {
  const std::size_t mask = ix.slots.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const ValueIndex::Slot& slot = ix.slots[i];
    if (slot.head == kNone || (slot.hash == hash && sameKey(slot.head)))
      return i;
  }
}

std::size_t TableMirror::probe(const ValueIndex& ix, std::size_t k, std::uint32_t hash,
                               std::string_view key) const {
  // The rows of a chain share one value, so comparing with its head is enough.
  return probe(ix, hash, [&](std::uint32_t id) { return keyOfId(id, k) == key; });
}

// The row must be in its place with its new bytes, as the key is read from there.
void TableMirror::indexRow(std::size_t k, std::uint32_t row) {
  const auto at = static_cast<std::size_t>(placeOfId(row));
  indexRow(k, row, hashOf(keyAt(at, k)), at);
}

// Puts a row on the chain of its value, starting one if the value is new. The row must not be on
// it already.
void TableMirror::indexRow(std::size_t k, std::uint32_t row, std::uint32_t hash, std::size_t at) {
  ValueIndex& ix = m_indexes[k];
  // The rows' bytes are read only on a hash match: rows come here in random order while an
  // index is built, and reading each one would cost a cache miss per row.
  ValueIndex::Slot& slot = ix.slots[probe(
      ix, hash, [&](std::uint32_t other) { return keyOfId(other, k) == keyAt(at, k); })];
  if (slot.head == kNone) {
    slot = {hash, row, row};
    ix.next[row] = kNone;
    // The ninth value in 16 slots doubles them. grow replaces the array, so slot must not be used
    // after it.
    if (++ix.used * 2 > ix.slots.size())
      grow(k);
    return;
  }
  // Keep the chain in table order; appended rows go to its end at once.
  if (row > slot.tail) {
    ix.next[slot.tail] = row;
    ix.next[row] = kNone;
    slot.tail = row;
  } else if (row < slot.head) {
    ix.next[row] = slot.head;
    slot.head = row;
  } else {
    // A row between head and tail: into the chain 3, 8, 20, id 9 goes after 8. The tail is above
    // row, which ends the walk.
    std::uint32_t before = slot.head;
    while (ix.next[before] < row)
      before = ix.next[before];
    ix.next[row] = ix.next[before];
    ix.next[before] = row;
  }
}

// The row must still hold the value it was indexed under and be on that value's chain, or the walk
// below would run off its end. The walk makes this slow for values shared by many rows.
void TableMirror::unindexRow(std::size_t k, std::uint32_t row) {
  ValueIndex& ix = m_indexes[k];
  const std::string_view key = keyOfId(row, k);
  std::size_t i = probe(ix, k, hashOf(key), key);
  ValueIndex::Slot& slot = ix.slots[i];
  if (slot.head == row) {
    slot.head = ix.next[row];
  } else {
    std::uint32_t before = slot.head;
    while (ix.next[before] != row)
      before = ix.next[before];
    ix.next[before] = ix.next[row];
    if (slot.tail == row)
      slot.tail = before;
  }
  ix.next[row] = kNone;
  if (slot.head != kNone)
    return;
  // The value's last row went: free the slot, moving up later entries of its probe run so
  // that no search stops early at the hole.
  const std::size_t mask = ix.slots.size() - 1;
  for (std::size_t j = (i + 1) & mask; ix.slots[j].head != kNone; j = (j + 1) & mask) {
    const std::size_t home = ix.slots[j].hash & mask;
    // An entry may fill the hole at i unless its home lies after i and up to j, going round the
    // end. With the hole at 3 and an entry at 5, home 2 moves and home 5 stays; with the hole at
    // 14 of 16 and an entry at 1, home 13 moves and home 0 stays.
    const bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
    if (movable) {
      ix.slots[i] = ix.slots[j];
      i = j;
    }
  }
  ix.slots[i] = {0, kNone, kNone};
  --ix.used;
}

// Doubles the slots. The values are distinct and their hashes stored, so each slot goes to the
// first empty one from its new home without reading any row; the chains are by id and stay as they
// are.
void TableMirror::grow(std::size_t k) {
  ValueIndex& ix = m_indexes[k];
  std::vector<ValueIndex::Slot> old(ix.slots.size() * 2, ValueIndex::Slot{0, kNone, kNone});
  old.swap(ix.slots);
  const std::size_t mask = ix.slots.size() - 1;
  for (const ValueIndex::Slot& slot : old) {
    if (slot.head == kNone)
      continue;
    std::size_t i = slot.hash & mask;
    while (ix.slots[i].head != kNone)
      i = (i + 1) & mask;
    ix.slots[i] = slot;
  }
}

}  // namespace mirovane
