#include "tags/qt/tag_tree.h"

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
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QTreeView>

#include "tags/qt/tag_model.h"
#include "ui/qt_text.h"

namespace mirovane {

namespace {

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
  QStyleOptionViewItem optionFor(const QTreeView* view, const QRect& rect,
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

TagTree::TagTree(QTreeView* view)
    : QObject(view), m_widget(view), m_viewport(view->viewport()), m_model(new TagModel(this)) {
  m_widget->setModel(m_model);
  m_widget->setHeaderHidden(true);
  m_widget->setRootIsDecorated(true);
  m_widget->setItemsExpandable(true);
  m_widget->setSortingEnabled(false);
  // Every row is one line of the same font: the view need not measure each of them.
  m_widget->setUniformRowHeights(true);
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

  // The view's own scrolling puts a column wider than the tree at its left edge, which hides
  // a deep tag's label; connected after the view, so this correction comes last.
  connect(m_widget->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            // Not under a click: the check box must stay under the pointer until the release.
            if (!m_mouseDown)
              bringIntoViewSideways(current);
          });

  m_widget->installEventFilter(this);
  m_viewport->installEventFilter(this);
}

void TagTree::bringIntoViewSideways(const QModelIndex& item) {
  const QRect wanted = checkBoxRect(item).united(textRect(item));
  if (wanted.isEmpty())
    return;
  QScrollBar* bar = m_widget->horizontalScrollBar();
  const int width = m_viewport->width();
  if (wanted.left() < 0 || wanted.width() > width)
    bar->setValue(bar->value() + wanted.left());
  else if (wanted.right() >= width)
    bar->setValue(bar->value() + wanted.right() - width + 1);
}

int TagTree::itemCount() const {
  return m_model->tagCount();
}

int TagTree::parentOf(int index) const {
  return m_model->parentOf(index);
}

std::string TagTree::textOf(int index) const {
  return std::string(m_model->textOf(index));
}

int TagTree::addItem(int parentIndex, std::string_view gbkText) {
  return m_model->append(parentIndex, gbkText);
}

void TagTree::deleteItem(int index) {
  m_pressedSelectedText = QPersistentModelIndex();
  m_model->remove(index);
}

void TagTree::clear() {
  m_pressedSelectedText = QPersistentModelIndex();
  m_model->removeAll();
}

void TagTree::replaceItems(
    const std::function<bool(int* parentIndex, std::string_view* gbk)>& next) {
  m_pressedSelectedText = QPersistentModelIndex();
  m_model->replaceAll(next);
  // Each tag that got a child was named as a parent and so expanded: after a fresh fill
  // those are exactly the tags with children. (The view's expandAll would mark the leaves
  // too, a persistent index each.) Cheap while the reset's layout is still pending.
  for (int k = 0, n = m_model->tagCount(); k < n; ++k) {
    const QModelIndex item = m_model->modelIndexAt(k);
    if (m_model->hasChildren(item))
      m_widget->expand(item);
  }
}

int TagTree::tickStateOf(int index) const {
  if (index < 0 || index >= m_model->tagCount())
    return -1;
  return m_model->tickedOf(index) ? 1 : 0;
}

void TagTree::setTickState(int index, int state) {
  m_model->setTicked(index, state == 1);
}

void TagTree::expand(int index) {
  const QModelIndex item = m_model->modelIndexAt(index);
  if (item.isValid())
    m_widget->expand(item);
}

int TagTree::selectedTag() const {
  const QModelIndexList selected = m_widget->selectionModel()->selectedIndexes();
  return selected.isEmpty() ? -1 : m_model->indexOf(selected.front());
}

void TagTree::select(int index) {
  // Setting the current item also selects it alone; none clears the selection.
  m_widget->setCurrentIndex(m_model->modelIndexAt(index));
}

std::string TagTree::editedText() const {
  return m_inEditHandlers ? m_editedText : std::string();
}

std::vector<int> TagTree::tickedTags() const {
  return m_model->tickedTags();
}

QRect TagTree::checkBoxRect(const QModelIndex& item) const {
  const QRect cell = item.isValid() ? m_widget->visualRect(item) : QRect();
  if (cell.isEmpty())
    return {};
  const QStyleOptionViewItem option = m_delegate->optionFor(m_widget, cell, item);
  return m_widget->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option,
                                           m_widget);
}

QRect TagTree::textRect(const QModelIndex& item) const {
  const QRect cell = item.isValid() ? m_widget->visualRect(item) : QRect();
  if (cell.isEmpty())
    return {};
  const QStyleOptionViewItem option = m_delegate->optionFor(m_widget, cell, item);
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
  return checkBoxRect(m_model->modelIndexAt(index));
}

QRect TagTree::textRect(int index) const {
  return textRect(m_model->modelIndexAt(index));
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
      QModelIndex item = m_widget->indexAt(pos);
      if (item.isValid() && !m_widget->visualRect(item).contains(pos))
        item = QModelIndex();  // indentation or expand button: not on the tag
      if (mouse->button() == Qt::RightButton) {
        if (item.isValid())
          m_widget->setCurrentIndex(item);
        emit rightPressed(mouse->globalPosition().toPoint());
        return true;
      }
      // (A right press opens the menu, which takes the release.)
      m_mouseDown = true;
      m_pressedSelectedText = QPersistentModelIndex();
      if (mouse->button() != Qt::LeftButton || !item.isValid())
        return false;
      if (checkBoxRect(item).contains(pos)) {
        // The view leaves the selection alone on a check-box press; a tick selects the tag.
        m_widget->setCurrentIndex(item);
      } else if (m_widget->selectionModel()->isSelected(item) && textRect(item).contains(pos)) {
        m_pressedSelectedText = item;
      }
      return false;
    }
    case QEvent::MouseButtonDblClick:
      m_mouseDown = true;
      // The second press of a double-click never opens an edit.
      m_pressedSelectedText = QPersistentModelIndex();
      return false;
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      m_mouseDown = mouse->buttons() != Qt::NoButton;
      const QModelIndex pressed = std::exchange(m_pressedSelectedText, QPersistentModelIndex());
      const QPoint pos = mouse->position().toPoint();
      if (mouse->button() == Qt::LeftButton && pressed.isValid() &&
          m_widget->indexAt(pos) == pressed && m_widget->selectionModel()->isSelected(pressed) &&
          textRect(pressed).contains(pos))
        m_widget->edit(pressed);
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
  int item = m_model->indexOf(m_editIndex);
  const bool committed = std::exchange(m_committed, false);
  if (item < 0)
    return;
  const std::string current(m_model->textOf(item));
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
  emit labelEditFinished(item);
  m_inEditHandlers = false;
  m_editedText.clear();
  m_editRefused = false;

  // The handlers may have changed the tree; the persistent index follows the item.
  item = m_model->indexOf(m_editIndex);
  m_editIndex = QPersistentModelIndex();
  if (takeText && item >= 0)
    m_model->setText(item, edited);
}

}  // namespace mirovane
