#include "library/table_mirror.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

namespace mirovane {
namespace {

std::int32_t readInt(const char* p) {
  std::int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::size_t textLength(const char* p) {
  std::uint16_t n;
  std::memcpy(&n, p, sizeof n);
  return n;
}

void packInt(std::string& out, std::int32_t v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

void packText(std::string& out, std::string_view text) {
  const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0xFFFF));
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
  out.append(text.data(), n);
}

std::uint32_t hashOf(std::string_view key) {
  const std::size_t h = std::hash<std::string_view>{}(key);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// The bytes of a condition's value as keyAt gives them for a stored value of that kind.
std::string_view keyOf(const FieldValue& value, std::int32_t& scratch) {
  if (const auto* number = std::get_if<std::int32_t>(&value)) {
    scratch = *number;
    return {reinterpret_cast<const char*>(&scratch), sizeof scratch};
  }
  return std::get<std::string>(value);
}

}  // namespace

TableMirror::TableMirror(std::vector<FieldType> types, std::vector<bool> indexed)
    : m_types(std::move(types)), m_indexed(std::move(indexed)), m_indexes(m_types.size()) {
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
  m_garbage = 0;
  dropIndexes();
}

void TableMirror::reserve(std::size_t rows, std::size_t bytes) {
  m_rowStart.reserve(rows);
  m_deleted.reserve(rows);
  m_ids.reserve(rows);
  m_bytes.reserve(bytes);
}

void TableMirror::appendRow(const sqlite::Statement& row) {
  m_ids.push_back(static_cast<std::uint32_t>(row.columnInt(0)));
  m_rowStart.push_back(m_bytes.size());
  m_deleted.push_back(row.columnInt(1) != 0);
  if (m_deleted.back() != 0)
    m_marked.push_back(m_ids.back());
  for (std::size_t k = 0; k < m_types.size(); ++k) {
    const int column = static_cast<int>(k) + 2;
    if (m_types[k] == FieldType::Integer) {
      packInt(m_bytes, static_cast<std::int32_t>(row.columnInt(column)));
    } else {
      packText(m_bytes, row.columnBytes(column));
    }
  }
  indexAppended();
}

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

void TableMirror::append(std::span<const FieldValue> values) {
  m_ids.push_back(lastId() + 1);
  m_rowStart.push_back(m_bytes.size());
  m_deleted.push_back(0);
  for (const FieldValue& v : values)
    pack(m_bytes, v);
  indexAppended();
}

void TableMirror::indexAppended() {
  const std::uint32_t id = m_ids.back();
  if (m_goneCount > 0) {
    // Node n of the tree covers the places (n - lowbit(n), n]; the new place n is occupied.
    m_gone.push_back(0);
    const std::size_t n = m_rowStart.size();
    const std::size_t low = n & (~n + 1);
    std::int32_t covered = 1;
    for (std::size_t child = n - 1; child > n - low; child -= child & (~child + 1))
      covered += m_tree[child];
    m_tree.push_back(covered);
  }
  for (std::size_t k = 0; k < m_types.size(); ++k) {
    if (m_indexes[k].built) {
      m_indexes[k].next.resize(static_cast<std::size_t>(id) + 1, kNone);
      indexRow(k, id);
    }
  }
}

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

std::size_t TableMirror::place(std::int64_t position) const {
  if (m_goneCount == 0)
    return static_cast<std::size_t>(position);
  if (position == m_lastPosition)
    return m_lastPlace;
  std::size_t at;
  if (position == m_lastPosition + 1 && m_lastPosition >= 0) {
    at = m_lastPlace + 1;
    while (m_gone[at] != 0)
      ++at;
  } else {
    // The largest node prefix with fewer than position + 1 rows ends just before the place.
    std::size_t node = 0;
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

std::int64_t TableMirror::rankOf(std::size_t at) const {
  if (m_goneCount == 0)
    return static_cast<std::int64_t>(at);
  std::int64_t rank = 0;
  for (std::size_t node = at; node > 0; node -= node & (~node + 1))
    rank += m_tree[node];
  return rank;
}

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
  for (std::size_t node = at + 1; node < m_tree.size(); node += node & (~node + 1))
    --m_tree[node];
  m_garbage += rowEnd(at) - m_rowStart[at];
  m_lastPosition = -1;
}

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

void TableMirror::setDeleted(std::int64_t position, bool mark) {
  const std::size_t at = place(position);
  if (mark && m_deleted[at] == 0)
    m_marked.push_back(m_ids[at]);
  m_deleted[at] = mark ? 1 : 0;
}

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

std::string_view TableMirror::textView(std::int64_t position, std::size_t k) const {
  const char* p = fieldAt(place(position), k);
  return std::string_view(p + 2, textLength(p));
}

void TableMirror::setValue(std::int64_t position, std::size_t k, const FieldValue& value) {
  const std::size_t at = place(position);
  const std::uint32_t row = m_ids[at];
  if (m_indexes[k].built)
    unindexRow(k, row);
  std::string field;
  pack(field, value);
  const std::size_t start = m_rowStart[at];
  const auto fieldStart = static_cast<std::size_t>(fieldAt(at, k) - m_bytes.data());
  const std::size_t oldSize = fieldSize(m_bytes.data() + fieldStart, k);
  const bool last = k + 1 == m_types.size();
  if (field.size() == oldSize || (last && field.size() < oldSize)) {
    // Fits where the old value was; a shorter last field leaves a few unused bytes behind it.
    m_bytes.replace(fieldStart, field.size(), field);
    m_garbage += oldSize - field.size();
  } else {
    // Repack the row at the end; the old bytes become garbage, reclaimed in bulk.
    const std::size_t end = rowEnd(at);
    std::string packed;
    packed.reserve(end - start - oldSize + field.size());
    packed.append(m_bytes, start, fieldStart - start);
    packed += field;
    packed.append(m_bytes, fieldStart + oldSize, end - fieldStart - oldSize);
    m_garbage += end - start;
    m_rowStart[at] = m_bytes.size();
    m_bytes += packed;
  }
  if (m_indexes[k].built)
    indexRow(k, row);
  if (m_garbage > (1u << 20) && m_garbage > m_bytes.size() / 2)
    compact();
}

void TableMirror::bindRow(sqlite::Statement& statement, int first, std::int64_t position) const {
  const std::size_t at = place(position);
  statement.bindInt(first, m_deleted[at]);
  const char* p = m_bytes.data() + m_rowStart[at];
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
  if (m_garbage > (1u << 20) && m_garbage > m_bytes.size() / 2)
    compact();
}

void TableMirror::appendAll(TableMirror&& other) {
  const std::size_t base = m_bytes.size();
  m_bytes.append(other.m_bytes);
  other.m_bytes = std::string();  // its memory goes before the next part comes in
  m_rowStart.reserve(m_rowStart.size() + other.m_rowStart.size());
  for (std::size_t start : other.m_rowStart)
    m_rowStart.push_back(base + start);
  m_ids.insert(m_ids.end(), other.m_ids.begin(), other.m_ids.end());
  m_deleted.insert(m_deleted.end(), other.m_deleted.begin(), other.m_deleted.end());
  m_marked.insert(m_marked.end(), other.m_marked.begin(), other.m_marked.end());
  m_garbage += other.m_garbage;
  other.clear();
}

void TableMirror::buildIndexes() {
  for (std::size_t k = 0; k < m_types.size(); ++k) {
    if (m_indexed[k] && !m_indexes[k].built)
      build(k);
  }
}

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
  if (start >= rows())
    return -1;
  if (!m_indexes[k].built)
    build(k);
  const ValueIndex& ix = m_indexes[k];
  const ValueIndex::Slot& slot = ix.slots[probe(ix, k, hashOf(key), key)];
  const std::uint32_t startId = m_ids[place(start)];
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
    if (m_indexed[k]) {
      const std::uint32_t next = m_indexes[k].next[m_ids[place(r)]];
      r = next == kNone ? -1 : positionOf(next);
    } else {
      r = find(k, value, r + 1);
    }
  }
  return found;
}

const char* TableMirror::fieldAt(std::size_t at, std::size_t k) const {
  const char* p = m_bytes.data() + m_rowStart[at];
  for (std::size_t i = 0; i < k; ++i)
    p += fieldSize(p, i);
  return p;
}

std::size_t TableMirror::fieldSize(const char* p, std::size_t k) const {
  return m_types[k] == FieldType::Integer ? 4 : 2 + textLength(p);
}

std::size_t TableMirror::rowEnd(std::size_t at) const {
  const std::size_t lastField = m_types.size() - 1;
  const char* last = fieldAt(at, lastField);
  return static_cast<std::size_t>(last - m_bytes.data()) + fieldSize(last, lastField);
}

std::string_view TableMirror::keyAt(std::size_t at, std::size_t k) const {
  const char* p = fieldAt(at, k);
  if (m_types[k] == FieldType::Integer)
    return {p, 4};
  return {p + 2, textLength(p)};
}

void TableMirror::pack(std::string& out, const FieldValue& v) const {
  if (const auto* number = std::get_if<std::int32_t>(&v)) {
    packInt(out, *number);
  } else {
    packText(out, std::get<std::string>(v));
  }
}

void TableMirror::compact() {
  std::string bytes;
  // With room to grow by a quarter, like the mirror's first fill.
  bytes.reserve((m_bytes.size() - m_garbage) + (m_bytes.size() - m_garbage) / 4);
  for (std::size_t at = 0; at < m_rowStart.size(); ++at) {
    if (m_goneCount > 0 && m_gone[at] != 0) {
      m_rowStart[at] = bytes.size();  // an empty place points at no bytes of its own
      continue;
    }
    const std::size_t start = m_rowStart[at];
    const std::size_t end = rowEnd(at);
    m_rowStart[at] = bytes.size();
    bytes.append(m_bytes, start, end - start);
  }
  m_bytes = std::move(bytes);
  m_garbage = 0;
}

void TableMirror::build(std::size_t k) {
  ValueIndex& ix = m_indexes[k];
  const std::size_t n = static_cast<std::size_t>(rows());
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
  for (int shift = 0; shift < 32 && (mask >> shift) != 0; shift += 11) {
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

void TableMirror::dropIndexes() {
  for (ValueIndex& ix : m_indexes)
    ix = ValueIndex();
}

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
  return probe(ix, hash, [&](std::uint32_t id) { return keyOfId(id, k) == key; });
}

void TableMirror::indexRow(std::size_t k, std::uint32_t row) {
  const auto at = static_cast<std::size_t>(placeOfId(row));
  indexRow(k, row, hashOf(keyAt(at, k)), at);
}

void TableMirror::indexRow(std::size_t k, std::uint32_t row, std::uint32_t hash, std::size_t at) {
  ValueIndex& ix = m_indexes[k];
  // The rows' bytes are read only on a hash match: rows come here in random order while an
  // index is built, and reading each one would cost a cache miss per row.
  ValueIndex::Slot& slot = ix.slots[probe(
      ix, hash, [&](std::uint32_t other) { return keyOfId(other, k) == keyAt(at, k); })];
  if (slot.head == kNone) {
    slot = {hash, row, row};
    ix.next[row] = kNone;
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
    std::uint32_t before = slot.head;
    while (ix.next[before] < row)
      before = ix.next[before];
    ix.next[row] = ix.next[before];
    ix.next[before] = row;
  }
}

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
    const bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
    if (movable) {
      ix.slots[i] = ix.slots[j];
      i = j;
    }
  }
  ix.slots[i] = {0, kNone, kNone};
  --ix.used;
}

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
