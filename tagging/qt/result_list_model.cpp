/*
 * Keeps the search results in one vector and serves them to the views by role, converting the GBK
 * path to display text at each request. Rows are added, removed or replaced between a begin and an
 * end call, and edits of existing rows are announced through dataChanged. Beside the rows stands
 * m_longest, the row whose size the view gives to all rows, so code that adds, removes or changes
 * paths also deals with it.
 */
#include "tagging/qt/result_list_model.h"

#include <QBrush>
#include <QFont>

#include <QByteArray>

#include "ui/qt_text.h"

namespace mirovane::tagging {
namespace {

// Beyond this many runs of removed rows one pass with a reset beats moving the rows once per
// run.
constexpr size_t kMaxRuns = 64;

}  // namespace

ResultListModel::ResultListModel(QObject* parent) : QAbstractListModel(parent) {}

int ResultListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count();
}

QString ResultListModel::text(int row) const {
  return gbkToQString(m_rows[static_cast<size_t>(row)].path);
}

QVariant ResultListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= count())
    return {};
  const ResultRow& r = row(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return text(index.row()) + mark(index.row());
    case Qt::ForegroundRole:
      // An empty QVariant leaves the colour to the view's own palette.
      return r.fate == RowFate::Listed ? QVariant() : QVariant(QBrush(Qt::gray));
    case Qt::FontRole: {
      if (r.fate == RowFate::Listed)
        return {};
      QFont font;
      font.setStrikeOut(true);
      return font;
    }
    case Qt::CheckStateRole:
      return r.ticked ? Qt::Checked : Qt::Unchecked;
    case kResultPathRole:
      // Copies the bytes, so the value stays good after the row changes or goes.
      return QByteArray(r.path.data(), static_cast<qsizetype>(r.path.size()));
    case kResultKeyRole:
      // A row without a key (-1) gives an invalid QVariant, so a reader can tell "no key" from a
      // key of 0.
      return r.key >= 0 ? QVariant(static_cast<qlonglong>(r.key)) : QVariant();
    default:
      return {};
  }
}

bool ResultListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= count())
    return false;
  // Only Qt::Checked ticks; a partially checked value unticks. setTicked tells the views, so
  // nothing is emitted here.
  setTicked(index.row(), index.row(), value.toInt() == Qt::Checked);
  return true;
}

Qt::ItemFlags ResultListModel::flags(const QModelIndex& index) const {
  if (!index.isValid())
    return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable |
         Qt::ItemNeverHasChildren;
}

void ResultListModel::append(std::string_view gbkPath, std::int64_t key) {
  const int at = count();
  beginInsertRows({}, at, at);
  m_rows.push_back({std::string(gbkPath), key, false});
  // The first row always becomes the longest; later ones must be strictly longer, so a tie keeps
  // the earlier row. Done before endInsertRows, because the list view reads the longest row when
  // it hears of the insertion.
  if (m_longest < 0 || gbkPath.size() > row(m_longest).path.size())
    m_longest = at;
  endInsertRows();
}

void ResultListModel::assign(std::vector<ResultRow> rows) {
  beginResetModel();
  m_rows = std::move(rows);
  // Must come before endResetModel: the view's reset handler looks up the longest row, and the old
  // number may lie past the new end.
  findLongest();
  endResetModel();
}

void ResultListModel::setTicked(int first, int last, bool ticked) {
  if (first > last)
    return;
  for (int r = first; r <= last; ++r)
    m_rows[static_cast<size_t>(r)].ticked = ticked;
  emit dataChanged(index(first), index(last), {Qt::CheckStateRole});
}

void ResultListModel::setPath(int r, std::string_view gbkPath) {
  m_rows[static_cast<size_t>(r)].path.assign(gbkPath);
  if (gbkPath.size() > row(m_longest).path.size())
    m_longest = r;
  emit dataChanged(index(r), index(r), {Qt::DisplayRole, kResultPathRole});
}

void ResultListModel::setFate(int r, RowFate fate, std::string_view movedTo) {
  ResultRow& changed = m_rows[static_cast<size_t>(r)];
  changed.fate = fate;
  // Only a moved row holds a second string; any other fate frees the one left from an earlier
  // move.
  changed.movedTo = fate == RowFate::Moved ? std::make_unique<std::string>(movedTo) : nullptr;
  emit dataChanged(index(r), index(r), {Qt::DisplayRole, Qt::ForegroundRole, Qt::FontRole});
}

QString ResultListModel::mark(int r) const {
  const ResultRow& shown = row(r);
  switch (shown.fate) {
    case RowFate::Listed:
      return {};
    case RowFate::Forgotten:
      return QStringLiteral("（已被其他成员删除）");
    case RowFate::Moved:
      return QStringLiteral("（已被其他成员移动到 ") +
             gbkToQString(shown.movedTo ? *shown.movedTo : std::string()) + QStringLiteral("）");
  }
  return {};
}

void ResultListModel::removeRows(const std::vector<int>& rows) {
  if (rows.empty())
    return;
  std::vector<std::pair<int, int>> runs;  // first row, count
  // Joins neighbouring rows into runs: {2, 3, 4, 7} becomes (2, 3) and (7, 1), since 2 + 3 is not
  // 7. Row 7 is then removed first, and rows 2 to 4 after it.
  for (int r : rows) {
    if (!runs.empty() && runs.back().first + runs.back().second == r)
      ++runs.back().second;
    else
      runs.push_back({r, 1});
  }
  if (runs.size() <= kMaxRuns) {
    // From the bottom up, so that no row moves before it is taken.
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
      beginRemoveRows({}, it->first, it->first + it->second - 1);
      const auto from = m_rows.begin() + it->first;
      m_rows.erase(from, from + it->second);
      endRemoveRows();
    }
  } else {
    beginResetModel();
    size_t kept = 0;
    auto removed = rows.begin();
    for (size_t r = 0; r < m_rows.size(); ++r) {
      // One cursor walks the rows to remove in step with r. This relies on their rising order:
      // after a repeated or smaller number the cursor would never match again, and the rest would
      // stay listed.
      if (removed != rows.end() && static_cast<size_t>(*removed) == r) {
        ++removed;
        continue;
      }
      // Skips moving a row onto itself, which could lose its path, until the first removed row has
      // opened a gap.
      if (kept != r)
        m_rows[kept] = std::move(m_rows[r]);
      ++kept;
    }
    m_rows.resize(kept);
    endResetModel();
  }
  findLongest();
}

// Scans every row. The result rises without repeats, which is the form removeRows requires.
std::vector<int> ResultListModel::tickedRows() const {
  std::vector<int> out;
  for (size_t r = 0; r < m_rows.size(); ++r) {
    if (m_rows[r].ticked)
      out.push_back(static_cast<int>(r));
  }
  return out;
}

void ResultListModel::findLongest() {
  m_longest = -1;
  size_t longest = 0;
  for (size_t r = 0; r < m_rows.size(); ++r) {
    // The test for -1 lets row 0 be taken even when its path is empty; among equal lengths the
    // first row wins.
    if (m_longest < 0 || m_rows[r].path.size() > longest) {
      m_longest = static_cast<int>(r);
      longest = m_rows[r].path.size();
    }
  }
}

}  // namespace mirovane::tagging
