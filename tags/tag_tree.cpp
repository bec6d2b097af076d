#include "tags/tag_tree.h"

#include <algorithm>
#include <functional>
#include <utility>

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include "ui/qt_text.h"

namespace mirovane {

namespace {

// One tag. Its whole GBK text, its tick and its index are plain members rather than the
// base item's per-role variants: a million tags would otherwise cost several heap blocks
// each. The display and edit text are rendered from the GBK text when the view asks.
class TagItem final : public QTreeWidgetItem {
 public:
  TagItem(std::string_view gbk) : QTreeWidgetItem(UserType), m_gbk(gbk) {
    setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable |
             Qt::ItemIsEditable);
  }

  const std::string& gbk() const { return m_gbk; }
  void setGbk(std::string_view gbk) {
    m_gbk.assign(gbk);
    emitDataChanged();
  }
  bool ticked() const { return m_ticked; }
  // Pre-order position, kept by TagTree while its order cache is valid.
  int index = -1;

  QVariant data(int column, int role) const override {
    if (column == 0) {
      if (role == Qt::DisplayRole || role == Qt::EditRole)
        return gbkToQString(m_gbk);
      if (role == Qt::CheckStateRole)
        return static_cast<int>(m_ticked ? Qt::Checked : Qt::Unchecked);
    }
    return QTreeWidgetItem::data(column, role);
  }

  void setData(int column, int role, const QVariant& value) override {
    if (column == 0 && role == Qt::CheckStateRole) {
      const bool ticked = value.toInt() == Qt::Checked;
      if (ticked != m_ticked) {
        m_ticked = ticked;
        emitDataChanged();
      }
      return;
    }
    if (column == 0 && (role == Qt::DisplayRole || role == Qt::EditRole)) {
      if (auto gbk = qStringToGbk(value.toString()))
        setGbk(*gbk);
      return;
    }
    QTreeWidgetItem::setData(column, role, value);
  }

 private:
  std::string m_gbk;
  bool m_ticked = false;
};

TagItem* tagItem(QTreeWidgetItem* item) {
  return item && item->type() == QTreeWidgetItem::UserType ? static_cast<TagItem*>(item) : nullptr;
}
const TagItem* tagItem(const QTreeWidgetItem* item) {
  return tagItem(const_cast<QTreeWidgetItem*>(item));
}

std::string gbkOf(const QTreeWidgetItem* item) {
  if (const TagItem* tag = tagItem(item))
    return tag->gbk();
  return qStringToGbk(item->text(0)).value_or(std::string());
}

void setGbk(QTreeWidgetItem* item, std::string_view gbk) {
  if (TagItem* tag = tagItem(item))
    tag->setGbk(gbk);
  else
    item->setText(0, gbkToQString(gbk));
}

// Dotted connecting lines in front of the items; the expand buttons come from the base style.
class TreeLineStyle final : public QProxyStyle {
 public:
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element == PE_IndicatorBranch) {
      const QRect r = option->rect;
      const int mx = r.center().x();
      const int my = r.center().y();
      painter->save();
      painter->setPen(QPen(option->palette.color(QPalette::Dark), 0, Qt::DotLine));
      if (option->state & State_Item)
        painter->drawLine(mx, my, r.right(), my);
      if (option->state & State_Sibling)
        painter->drawLine(mx, r.top(), mx, r.bottom());
      else if (option->state & State_Item)
        painter->drawLine(mx, r.top(), mx, my);
      painter->restore();
      if (!(option->state & State_Children))
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }
};

}  // namespace

// Reports the editor's life to the tree instead of writing the model: the tree decides when
// the item takes the typed text (after the label-edit handlers).
class TagEditDelegate final : public QStyledItemDelegate {
 public:
  TagEditDelegate(QObject* parent, std::function<void(const QModelIndex&)> opened,
                  std::function<void(const QString&)> committed)
      : QStyledItemDelegate(parent),
        m_opened(std::move(opened)),
        m_committed(std::move(committed)) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    m_opened(index);
    m_editor = QStyledItemDelegate::createEditor(parent, option, index);
    return m_editor;
  }

  // The editor of the open edit; null when none is open (the view deletes closed editors
  // later, so a closed one is forgotten at once).
  QWidget* openEditor() const { return m_editor; }
  void editorGone() { m_editor = nullptr; }

  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex&) const override {
    if (auto* line = qobject_cast<QLineEdit*>(editor))
      m_committed(line->text());
  }

  // The option the delegate paints an index with, for hit tests.
  QStyleOptionViewItem optionFor(const QTreeWidget* view, const QRect& rect,
                                 const QModelIndex& index) const {
    QStyleOptionViewItem option;
    option.initFrom(view->viewport());
    option.rect = rect;
    option.font = view->font();
    option.fontMetrics = QFontMetrics(option.font);
    option.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(16, 16);
    option.widget = view;
    initStyleOption(&option, index);
    return option;
  }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    // Tab would end the edit and open the next item's editor, moving the selection away from
    // the tag being renamed; the edit ends with Enter, Escape or leaving the field only.
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
        return true;
    }
    return QStyledItemDelegate::eventFilter(object, event);
  }

 private:
  std::function<void(const QModelIndex&)> m_opened;
  std::function<void(const QString&)> m_committed;
  mutable QPointer<QWidget> m_editor;
};

TagTree::TagTree(QTreeWidget* widget)
    : QObject(widget), m_widget(widget), m_viewport(widget->viewport()) {
  m_widget->setColumnCount(1);
  m_widget->setHeaderHidden(true);
  m_widget->setRootIsDecorated(true);
  m_widget->setItemsExpandable(true);
  m_widget->setSortingEnabled(false);
  m_widget->setSelectionMode(QAbstractItemView::SingleSelection);
  m_widget->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Editing opens only through our click rule, never on double-click or a key.
  m_widget->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_widget->setDragDropMode(QAbstractItemView::NoDragDrop);
  m_widget->setIconSize(QSize(0, 0));
  // Deep or long labels make the column wider than the tree: it then scrolls sideways.
  m_widget->header()->setStretchLastSection(false);
  m_widget->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  m_widget->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_widget->setTextElideMode(Qt::ElideNone);
  m_widget->setFrameShape(QFrame::StyledPanel);
  m_widget->setFrameShadow(QFrame::Sunken);

  auto* style = new TreeLineStyle;
  style->setParent(m_widget);
  m_widget->setStyle(style);

  // Black on white; the selection shows only while the tree has the focus.
  QPalette palette = m_widget->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Base, Qt::white);
    palette.setColor(group, QPalette::Text, Qt::black);
  }
  palette.setColor(QPalette::Inactive, QPalette::Highlight, Qt::white);
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::black);
  m_widget->setPalette(palette);

  m_delegate = new TagEditDelegate(
      this, [this](const QModelIndex& index) { editorOpened(index); },
      [this](const QString& typed) { editorCommitted(typed); });
  m_widget->setItemDelegate(m_delegate);
  // Connected after the view's own slot, so the editor is already gone when the handlers run.
  connect(m_delegate, &QAbstractItemDelegate::closeEditor, this, [this] { editorClosed(); });

  // Changes made to the widget behind our back drop the pre-order cache.
  const auto drop = [this] {
    if (!m_ownChange)
      m_orderValid = false;
  };
  QAbstractItemModel* model = m_widget->model();
  connect(model, &QAbstractItemModel::rowsInserted, this, drop);
  connect(model, &QAbstractItemModel::rowsRemoved, this, drop);
  connect(model, &QAbstractItemModel::rowsMoved, this, drop);
  connect(model, &QAbstractItemModel::modelReset, this, drop);
  connect(model, &QAbstractItemModel::layoutChanged, this, drop);

  m_widget->installEventFilter(this);
  m_viewport->installEventFilter(this);
}

void TagTree::ensureOrder() const {
  if (m_orderValid)
    return;
  m_order.clear();
  std::vector<QTreeWidgetItem*> stack;
  for (int i = m_widget->topLevelItemCount() - 1; i >= 0; --i)
    stack.push_back(m_widget->topLevelItem(i));
  while (!stack.empty()) {
    QTreeWidgetItem* item = stack.back();
    stack.pop_back();
    if (TagItem* tag = tagItem(item))
      tag->index = static_cast<int>(m_order.size());
    m_order.push_back(item);
    for (int i = item->childCount() - 1; i >= 0; --i)
      stack.push_back(item->child(i));
  }
  m_orderValid = true;
}

QTreeWidgetItem* TagTree::itemAt(int index) const {
  ensureOrder();
  if (index < 0 || index >= static_cast<int>(m_order.size()))
    return nullptr;
  return m_order[static_cast<std::size_t>(index)];
}

int TagTree::indexOf(const QTreeWidgetItem* item) const {
  ensureOrder();
  if (!item)
    return -1;
  if (const TagItem* tag = tagItem(item))
    return tag->index;
  // An item put in by someone else (the cache was rebuilt since): looked up.
  const auto at = std::find(m_order.begin(), m_order.end(), item);
  return at == m_order.end() ? -1 : static_cast<int>(at - m_order.begin());
}

int TagTree::itemCount() const {
  ensureOrder();
  return static_cast<int>(m_order.size());
}

int TagTree::parentOf(int index) const {
  const QTreeWidgetItem* item = itemAt(index);
  return item && item->parent() ? indexOf(item->parent()) : -1;
}

std::string TagTree::textOf(int index) const {
  const QTreeWidgetItem* item = itemAt(index);
  return item ? gbkOf(item) : std::string();
}

int TagTree::addItem(int parentIndex, std::string_view gbkText) {
  QTreeWidgetItem* parent = itemAt(parentIndex);
  auto* item = new TagItem(gbkText);

  // The new last child follows its parent's last descendant in pre-order; a new top-level
  // item follows everything.
  std::size_t position = m_order.size();
  if (parent) {
    const QTreeWidgetItem* last = parent;
    while (last->childCount() > 0)
      last = last->child(last->childCount() - 1);
    position = static_cast<std::size_t>(indexOf(last)) + 1;
  }
  m_ownChange = true;
  if (parent)
    parent->addChild(item);
  else
    m_widget->addTopLevelItem(item);
  m_ownChange = false;

  m_order.insert(m_order.begin() + static_cast<std::ptrdiff_t>(position), item);
  for (std::size_t k = position; k < m_order.size(); ++k) {
    if (TagItem* tag = tagItem(m_order[k]))
      tag->index = static_cast<int>(k);
  }
  return static_cast<int>(position);
}

void TagTree::deleteItem(int index) {
  QTreeWidgetItem* item = itemAt(index);
  if (!item)
    return;
  m_pressedSelectedText = nullptr;
  m_orderValid = false;
  delete item;
}

void TagTree::clear() {
  m_pressedSelectedText = nullptr;
  m_orderValid = false;
  m_widget->clear();
}

int TagTree::tickStateOf(int index) const {
  const QTreeWidgetItem* item = itemAt(index);
  if (!item)
    return -1;
  return item->checkState(0) == Qt::Checked ? 1 : 0;
}

void TagTree::setTickState(int index, int state) {
  if (QTreeWidgetItem* item = itemAt(index))
    item->setCheckState(0, state == 1 ? Qt::Checked : Qt::Unchecked);
}

void TagTree::expand(int index) {
  if (QTreeWidgetItem* item = itemAt(index))
    item->setExpanded(true);
}

int TagTree::selectedTag() const {
  const QList<QTreeWidgetItem*> selected = m_widget->selectedItems();
  return selected.isEmpty() ? -1 : indexOf(selected.front());
}

void TagTree::select(int index) {
  // Setting the current item also selects it alone; none clears the selection.
  m_widget->setCurrentItem(itemAt(index));
}

std::string TagTree::editedText() const {
  return m_inEditHandlers ? m_editedText : std::string();
}

std::vector<int> TagTree::tickedTags() const {
  ensureOrder();
  std::vector<int> ticked;
  for (std::size_t k = 0; k < m_order.size(); ++k) {
    if (m_order[k]->checkState(0) == Qt::Checked)
      ticked.push_back(static_cast<int>(k));
  }
  return ticked;
}

QModelIndex TagTree::modelIndexOf(const QTreeWidgetItem* item) const {
  if (!item)
    return {};
  const QTreeWidgetItem* parent = item->parent();
  const int row = parent ? parent->indexOfChild(const_cast<QTreeWidgetItem*>(item))
                         : m_widget->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item));
  return m_widget->model()->index(row, 0, modelIndexOf(parent));
}

QTreeWidgetItem* TagTree::itemOf(const QModelIndex& index) const {
  if (!index.isValid())
    return nullptr;
  const QModelIndex parentIndex = index.parent();
  if (!parentIndex.isValid())
    return m_widget->topLevelItem(index.row());
  QTreeWidgetItem* parent = itemOf(parentIndex);
  return parent ? parent->child(index.row()) : nullptr;
}

QRect TagTree::checkBoxRect(const QTreeWidgetItem* item) const {
  const QRect cell = item ? m_widget->visualItemRect(item) : QRect();
  if (cell.isEmpty())
    return {};
  const QStyleOptionViewItem option = m_delegate->optionFor(m_widget, cell, modelIndexOf(item));
  return m_widget->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option,
                                           m_widget);
}

QRect TagTree::textRect(const QTreeWidgetItem* item) const {
  const QRect cell = item ? m_widget->visualItemRect(item) : QRect();
  if (cell.isEmpty())
    return {};
  const QStyleOptionViewItem option = m_delegate->optionFor(m_widget, cell, modelIndexOf(item));
  QRect area = m_widget->style()->subElementRect(QStyle::SE_ItemViewItemText, &option, m_widget);
  // Only the label itself counts, not the empty rest of the row; an empty label keeps a
  // small target so that it can still be renamed.
  const int margin =
      m_widget->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_widget) + 1;
  const int labelWidth = std::max(option.fontMetrics.horizontalAdvance(option.text),
                                  option.fontMetrics.averageCharWidth() * 2) +
                         2 * margin;
  area.setWidth(std::min(area.width(), labelWidth));
  return area;
}

QRect TagTree::checkBoxRect(int index) const {
  return checkBoxRect(itemAt(index));
}

QRect TagTree::textRect(int index) const {
  return textRect(itemAt(index));
}

bool TagTree::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_widget && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
      // Space ticks the selected tag, whatever item holds the keyboard cursor.
      const int selected = selectedTag();
      if (selected >= 0)
        setTickState(selected, tickStateOf(selected) == 1 ? 0 : 1);
      return true;
    }
    return false;
  }
  if (watched != m_viewport)
    return false;

  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      const QPoint pos = mouse->position().toPoint();
      QTreeWidgetItem* item = m_widget->itemAt(pos);
      if (item && !m_widget->visualItemRect(item).contains(pos))
        item = nullptr;  // indentation or expand button: not on the tag
      if (mouse->button() == Qt::RightButton) {
        if (item)
          m_widget->setCurrentItem(item);
        emit rightPressed(mouse->globalPosition().toPoint());
        return true;
      }
      m_pressedSelectedText = nullptr;
      if (mouse->button() != Qt::LeftButton || !item)
        return false;
      if (checkBoxRect(item).contains(pos)) {
        // The view leaves the selection alone on a check-box press; a tick selects the tag.
        m_widget->setCurrentItem(item);
      } else if (item->isSelected() && textRect(item).contains(pos)) {
        m_pressedSelectedText = item;
      }
      return false;
    }
    case QEvent::MouseButtonDblClick:
      // The second press of a double-click never opens an edit.
      m_pressedSelectedText = nullptr;
      return false;
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      QTreeWidgetItem* pressed = std::exchange(m_pressedSelectedText, nullptr);
      const QPoint pos = mouse->position().toPoint();
      if (mouse->button() == Qt::LeftButton && pressed && m_widget->itemAt(pos) == pressed &&
          pressed->isSelected() && textRect(pressed).contains(pos))
        m_widget->editItem(pressed, 0);
      return false;
    }
    default:
      return false;
  }
}

void TagTree::editorOpened(const QModelIndex& index) {
  m_editIndex = QPersistentModelIndex(index);
  m_typed.clear();
  m_committed = false;
}

void TagTree::editorCommitted(const QString& typed) {
  m_typed = typed;
  m_committed = true;
}

void TagTree::finishEdit() {
  QWidget* editor = m_delegate->openEditor();
  if (editor == nullptr)
    return;
  // What the view does on Enter: take the typed text, then close the editor.
  emit m_delegate->commitData(editor);
  emit m_delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void TagTree::editorClosed() {
  m_delegate->editorGone();
  QTreeWidgetItem* item = itemOf(m_editIndex);
  const bool committed = std::exchange(m_committed, false);
  if (!item)
    return;
  const std::string current = gbkOf(item);
  m_editRefused = false;
  m_editedText = current;
  if (committed) {
    if (auto gbk = qStringToGbk(m_typed))
      m_editedText = std::move(*gbk);
    else
      m_editRefused = true;
  }
  const bool takeText = committed && !m_editRefused;
  const std::string edited = m_editedText;

  m_inEditHandlers = true;
  emit labelEditFinished(indexOf(item));
  m_inEditHandlers = false;
  m_editedText.clear();
  m_editRefused = false;

  // The handlers may have changed the tree; the persistent index follows the item.
  item = itemOf(m_editIndex);
  m_editIndex = QPersistentModelIndex();
  if (takeText && item)
    setGbk(item, edited);
}

}  // namespace mirovane
