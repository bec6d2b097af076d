// The rows of 列表框_搜索结果 as a model: one small value per result (its stored path, the key
// of the record it was listed for and its tick) instead of one item object, so that listing,
// ticking and removing cost what they touch, not what is listed. User-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QAbstractListModel>

namespace mirovane::tagging {

// What became of the record a row was listed for, as last seen when the row was acted on.
enum class RowFate : std::uint8_t {
  Listed,     // as listed (or not checked yet)
  Forgotten,  // its record is gone: another program or member forgot it
  Moved,      // its record now names another path (movedTo)
};

struct ResultRow {
  // A row as listed; its fate is told later.
  ResultRow(std::string listedPath = {}, std::int64_t listedKey = -1, bool isTicked = false)
      : path(std::move(listedPath)), key(listedKey), ticked(isTicked) {}

  std::string path;       // 路径 as stored (GBK); the display text is its Unicode form
  std::int64_t key = -1;  // record key (TableStore::recordKey) it was listed for; -1: none
  bool ticked = false;
  RowFate fate = RowFate::Listed;
  // GBK; for RowFate::Moved. Held apart: it is rare, and a row of a list of a million stays small.
  std::unique_ptr<std::string> movedTo;
};

// Each row keeps the stored 路径 bytes (GBK, QByteArray) under this role; its display text is
// only their display form.
inline constexpr int kResultPathRole = Qt::UserRole;
// And the key of the record it was listed for (qlonglong), when known.
inline constexpr int kResultKeyRole = Qt::UserRole + 1;

class ResultListModel final : public QAbstractListModel {
  Q_OBJECT
 public:
  explicit ResultListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  // DisplayRole: the path's text, then the row's mark when its record was forgotten or moved
  // (greyed and struck through: ForegroundRole, FontRole); CheckStateRole; kResultPathRole;
  // kResultKeyRole.
  QVariant data(const QModelIndex& index, int role) const override;
  // CheckStateRole only: a tick from the view.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  int count() const { return static_cast<int>(m_rows.size()); }
  // REQUIRES: 0 <= row < count() for every row argument below.
  const ResultRow& row(int row) const { return m_rows[static_cast<size_t>(row)]; }
  QString text(int row) const;

  // Appends an unticked row.
  void append(std::string_view gbkPath, std::int64_t key = -1);
  // Replaces every row at once (one reset, however many).
  void assign(std::vector<ResultRow> rows);
  void clear() { assign({}); }
  // Ticks or unticks rows first..last (inclusive), telling the views once.
  void setTicked(int first, int last, bool ticked);
  void setPath(int row, std::string_view gbkPath);
  // Marks a row whose record was found forgotten or moved; its path stays as listed.
  void setFate(int row, RowFate fate, std::string_view movedTo = {});
  // The mark shown after a row's path ("" for a listed row).
  QString mark(int row) const;
  // Removes the rows (rising, no repeats): run by run while there are few runs, otherwise in
  // one pass with one reset (which clears the views' selection).
  void removeRows(const std::vector<int>& rows);

  // The ticked rows, top to bottom.
  std::vector<int> tickedRows() const;
  // A row with the longest path (by bytes, which follows the width closely for GBK text); -1
  // when there are no rows. Views size every row like this one.
  int longestRow() const { return m_longest; }

 private:
  void findLongest();

  std::vector<ResultRow> m_rows;
  int m_longest = -1;
};

}  // namespace mirovane::tagging
