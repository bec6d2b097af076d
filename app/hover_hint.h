// Hover hints: one shared tip window for the whole program, created on first use. A control's
// hint is the text most recently given for it; when the pointer rests on the control, the tip
// shows that text literally (plain text, never markup, one line however long) next to the
// pointer, also while the window is inactive. User-interface thread only.
#pragma once

#include <QHash>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>

class QLabel;
class QWidget;

namespace mirovane {

class HoverHints final : public QObject {
  Q_OBJECT
 public:
  explicit HoverHints(QObject* parent = nullptr);
  ~HoverHints() override;

  // Makes text the control's hint from now on. A tip showing for the control shows the new
  // text at once. REQUIRES: control outlives this object or is destroyed first (both are fine).
  void give(QWidget* control, const QString& text);
  // The control's hint; empty when none was given.
  QString hintOf(QWidget* control) const { return m_texts.value(control); }

  // The shared tip window; null until the first tip is shown.
  QLabel* tipWindow() const { return m_tip; }

  // How long the pointer must rest under a hint given on its control before the tip shows;
  // negative: the style's tip delay, as the toolkit's own tips wait.
  void setRestDelayForTesting(int ms) { m_restDelayMs = ms; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showTip(QWidget* control, const QPoint& pointerGlobal);
  void hideTip();
  // True when the topmost widget under the pointer is control or inside it.
  static bool pointerOn(QWidget* control, const QPoint& pointerGlobal);
  // Shows the tip of the control whose hint was given under the pointer, if the pointer has not
  // moved since.
  void restElapsed();

  QHash<QObject*, QWidget*> m_watched;  // a control, or its viewport, -> the control
  QHash<QWidget*, QString> m_texts;
  QLabel* m_tip = nullptr;       // owned; a top-level window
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
