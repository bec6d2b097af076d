#include "app/hover_hint.h"

#include <algorithm>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace mirovane {

namespace {

// How long a tip stays up when the pointer does not leave.
constexpr int kTipShownMs = 10000;
// Where the tip's top-left corner lies relative to the pointer: beside it, below the cursor.
const QPoint kTipOffset(2, 20);
// Space between a picture and the text below it.
constexpr int kPictureGap = 4;

}  // namespace

HoverHints::HoverHints(QObject* parent) : QObject(parent) {
  m_hideTimer.setSingleShot(true);
  m_hideTimer.setInterval(kTipShownMs);
  connect(&m_hideTimer, &QTimer::timeout, this, &HoverHints::hideTip);
  m_restTimer.setSingleShot(true);
  connect(&m_restTimer, &QTimer::timeout, this, &HoverHints::restElapsed);
}

HoverHints::~HoverHints() {
  delete m_tip;
}

void HoverHints::give(QWidget* control, const QString& text) {
  if (!m_texts.contains(control)) {
    // The toolkit asks for tips (QEvent::ToolTip) of inactive windows only with this set.
    control->window()->setAttribute(Qt::WA_AlwaysShowToolTips);
    QList<QObject*> targets{control};
    if (auto* area = qobject_cast<QAbstractScrollArea*>(control))
      targets.push_back(area->viewport());  // item views take their pointer events there
    for (QObject* target : targets) {
      m_watched.insert(target, control);
      target->installEventFilter(this);
      connect(target, &QObject::destroyed, this, [this, target] { m_watched.remove(target); });
    }
    connect(control, &QObject::destroyed, this, [this, control] {
      m_texts.remove(control);
      m_pictures.remove(control);
    });
  }
  if (m_texts.value(control) != text)
    m_pictures.remove(control);
  m_texts.insert(control, text);
  if (tipShownFor(control)) {
    fillTip(control);
    return;
  }
  // Given while the pointer is on the control (an item chosen with a click or a key): the
  // toolkit times a rest from pointer moves only, so the rest is timed here.
  const QPoint pointer = QCursor::pos();
  if (pointerOn(control, pointer)) {
    m_restFor = control;
    m_restAt = pointer;
    m_restTimer.start(m_restDelayMs >= 0 ? m_restDelayMs
                                         : control->style()->styleHint(
                                               QStyle::SH_ToolTip_WakeUpDelay, nullptr, control));
  }
}

void HoverHints::givePicture(QWidget* control, const QString& forText, const QImage& picture) {
  if (picture.isNull() || !m_texts.contains(control) || m_texts.value(control) != forText)
    return;
  m_pictures.insert(control, QPixmap::fromImage(picture));
  if (tipShownFor(control)) {
    fillTip(control);
    placeTip(m_shownAt);
  }
}

bool HoverHints::tipShownFor(QWidget* control) const {
  return m_shownFor == control && m_tip != nullptr && m_tip->isVisible();
}

bool HoverHints::pointerOn(QWidget* control, const QPoint& pointerGlobal) {
  QWidget* under = QApplication::widgetAt(pointerGlobal);
  return under != nullptr && (under == control || control->isAncestorOf(under));
}

void HoverHints::restElapsed() {
  QWidget* control = m_restFor;
  if (control != nullptr && !tipShownFor(control) && QCursor::pos() == m_restAt &&
      pointerOn(control, m_restAt) && !m_texts.value(control).isEmpty())
    showTip(control, m_restAt);
}

void HoverHints::showTip(QWidget* control, const QPoint& pointerGlobal) {
  if (m_tip == nullptr) {
    m_tip = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
    m_tip->setObjectName(QStringLiteral("悬停提示"));
    m_tip->setAttribute(Qt::WA_ShowWithoutActivating);
    m_tip->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_tip->setFocusPolicy(Qt::NoFocus);
    // Every character as it is: no markup, no mnemonic, no wrapping.
    m_tip->setTextFormat(Qt::PlainText);
    m_tip->setWordWrap(false);
    m_tip->setStyleSheet(
        QStringLiteral("QLabel { background: #ffffe1; color: black; border: 1px solid #767676;"
                       " border-radius: 4px; padding: 3px 6px; }"));
    // The style sheet's border and padding live in the margins; a picture widens them.
    m_tip->ensurePolished();
    m_tipMargins = m_tip->contentsMargins();
  }
  fillTip(control);
  placeTip(pointerGlobal);
  m_tip->show();
  m_tip->raise();
  m_shownFor = control;
  m_shownAt = pointerGlobal;
  m_hideTimer.start();
}

void HoverHints::fillTip(QWidget* control) {
  m_tip->setText(m_texts.value(control));
  const QPixmap picture = m_pictures.value(control);
  if (picture.isNull()) {
    m_tip->setContentsMargins(m_tipMargins);
    if (m_picture != nullptr)
      m_picture->hide();
  } else {
    if (m_picture == nullptr) {
      m_picture = new QLabel(m_tip);
      m_picture->setObjectName(QStringLiteral("悬停缩略图"));
      m_picture->setStyleSheet(QStringLiteral("QLabel { border: none; padding: 0; }"));
      m_picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The text keeps its place below the picture; the tip is at least as wide as the picture.
    m_tip->setContentsMargins(m_tipMargins);
    const int textWidth = m_tip->sizeHint().width() - m_tipMargins.left() - m_tipMargins.right();
    const QSize size = picture.deviceIndependentSize().toSize();
    m_tip->setContentsMargins(m_tipMargins.left(), m_tipMargins.top() + size.height() + kPictureGap,
                              m_tipMargins.right() + std::max(0, size.width() - textWidth),
                              m_tipMargins.bottom());
    m_picture->setPixmap(picture);
    m_picture->setGeometry(QRect(QPoint(m_tipMargins.left(), m_tipMargins.top()), size));
    m_picture->show();
  }
  // Not adjustSize(): that would cap a window at two thirds of the screen and cut the line.
  m_tip->resize(m_tip->sizeHint());
}

void HoverHints::placeTip(const QPoint& pointerGlobal) {
  QPoint at = pointerGlobal + kTipOffset;
  if (const QScreen* screen = QGuiApplication::screenAt(pointerGlobal)) {
    const QRect area = screen->availableGeometry();
    // Kept on the screen: moved left when it would run off the right edge, above the pointer
    // when it would run off the bottom.
    at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - m_tip->width())));
    if (at.y() + m_tip->height() > area.bottom() + 1)
      at.setY(pointerGlobal.y() - m_tip->height() - 2);
  }
  m_tip->move(at);
}

void HoverHints::hideTip() {
  m_hideTimer.stop();
  m_shownFor = nullptr;
  if (m_tip != nullptr)
    m_tip->hide();
}

bool HoverHints::eventFilter(QObject* watched, QEvent* event) {
  QWidget* control = m_watched.value(watched);
  if (control == nullptr)
    return false;
  switch (event->type()) {
    case QEvent::ToolTip: {
      // The pointer rests on the control. Handled here alone, so no other tip competes.
      const QString text = m_texts.value(control);
      if (text.isEmpty())
        hideTip();
      else
        showTip(control, static_cast<QHelpEvent*>(event)->globalPos());
      return true;
    }
    case QEvent::Leave:
    case QEvent::Hide:
    case QEvent::Wheel:
      if (m_restFor == control)
        m_restTimer.stop();
      [[fallthrough]];
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
      // A press or key comes before the choice it makes, whose hint then times a new rest.
      if (m_shownFor == control)
        hideTip();
      return false;
    default:
      return false;
  }
}

PointerMoves::PointerMoves(QWidget* widget) : QObject(widget) {
  widget->setMouseTracking(true);  // moves without a pressed button, too
  widget->installEventFilter(this);
}

bool PointerMoves::eventFilter(QObject*, QEvent* event) {
  if (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter)
    emit moved();
  return false;
}

}  // namespace mirovane
