// Hover hints: one shared tip window for the whole program, created on first use. A control's
// hint is the text most recently given for it; when the pointer rests on the control, the tip
// shows that text literally (plain text, never markup, one line however long) next to the
// pointer, also while the window is inactive. A hint may carry a picture (a thumbnail of the file
// it names), shown above its text once it is given. User-interface thread only.
#pragma once

#include <QHash>
#include <QMargins>
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>

class QImage;
class QLabel;
class QWidget;

namespace mirovane {

class HoverHints final : public QObject {
  Q_OBJECT
 public:
  explicit HoverHints(QObject* parent = nullptr);
  ~HoverHints() override;

  // Makes text the control's hint from now on. A tip showing for the control shows the new
  // text at once. A new text drops the picture of the one before. REQUIRES: control outlives
  // this object or is destroyed first (both are fine).
  void give(QWidget* control, const QString& text);
  // Shows picture above the control's hint while that hint is still forText (a picture that
  // comes late for a hint already replaced is dropped); a showing tip grows to hold it at once.
  void givePicture(QWidget* control, const QString& forText, const QImage& picture);
  // The control's hint; empty when none was given.
  QString hintOf(QWidget* control) const { return m_texts.value(control); }

  // The shared tip window; null until the first tip is shown.
  QLabel* tipWindow() const { return m_tip; }
  // The picture part of the tip window; null until the first picture is shown, hidden while
  // the tip shows none.
  QLabel* tipPicture() const { return m_picture; }

  // How long the pointer must rest under a hint given on its control before the tip shows;
  // negative: the style's tip delay, as the toolkit's own tips wait.
  void setRestDelayForTesting(int ms) { m_restDelayMs = ms; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showTip(QWidget* control, const QPoint& pointerGlobal);
  // Puts the control's text and picture into the tip and sizes it to them.
  void fillTip(QWidget* control);
  // Moves the tip beside the pointer, kept on the screen.
  void placeTip(const QPoint& pointerGlobal);
  bool tipShownFor(QWidget* control) const;
  void hideTip();
  // True when the topmost widget under the pointer is control or inside it.
  static bool pointerOn(QWidget* control, const QPoint& pointerGlobal);
  // Shows the tip of the control whose hint was given under the pointer, if the pointer has not
  // moved since.
  void restElapsed();

  QHash<QObject*, QWidget*> m_watched;  // a control, or its viewport, -> the control
  QHash<QWidget*, QString> m_texts;
  QHash<QWidget*, QPixmap> m_pictures;  // only for a control's current text
  QLabel* m_tip = nullptr;              // owned; a top-level window
  QLabel* m_picture = nullptr;          // a child of m_tip, in its top margin
  QMargins m_tipMargins;         // m_tip's own margins (border and padding), without a picture
  QPoint m_shownAt;              // the pointer when the visible tip was shown
  QPointer<QWidget> m_shownFor;  // the control the visible tip belongs to
  QTimer m_hideTimer;
  QTimer m_restTimer;  // runs from a hint given under the pointer
  QPointer<QWidget> m_restFor;
  QPoint m_restAt;  // where the pointer was then
  int m_restDelayMs = -1;
};

// Reports each move of the pointer over a widget (entering it included), with or without a
// pressed button. Lives as long as the widget (its parent).
class PointerMoves final : public QObject {
  Q_OBJECT
 public:
  explicit PointerMoves(QWidget* widget);

 signals:
  void moved();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace mirovane
