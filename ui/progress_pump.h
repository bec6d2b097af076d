// The one progress dialog of long work done in steps on the user-interface thread: it appears
// once the work has run for its delay, lets the program's events run every few tens of
// milliseconds from then on, and tells the work when to stop: after its 取消, or once the
// window was asked to close. While work runs, input to every window but the dialog is dropped,
// so no other command can start; the dialog is not modal, since the window system drops a
// close sent to a window that a modal dialog blocks, and a close must always go through.
// User-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QElapsedTimer>
#include <QString>

class QProgressDialog;
class QWidget;

namespace mirovane::ui {

struct PumpOptions {
  // The dialog appears once the work has run this long.
  int delayMs = 500;
  // Parent of the dialog; the application's active window when null.
  QWidget* parent = nullptr;
  // Called once the dialog is shown (tests press Cancel here).
  std::function<void(QProgressDialog&)> onShownForTesting;
};

class ProgressPump {
 public:
  // steps: the dialog's full count.
  ProgressPump(const QString& label, int steps, PumpOptions options);
  ~ProgressPump();
  ProgressPump(const ProgressPump&) = delete;
  ProgressPump& operator=(const ProgressPump&) = delete;

  // Whether pump() would show the dialog or let events run now; cheap enough for every step.
  bool due() const;
  // When due: shows the dialog (the first time), sets it to done and lets events run. False
  // once the work is to stop: 取消 was pressed, or the window is to close.
  bool pump(int done);
  // As pump, but once the dialog is up the events run for about ms (for work that waits on
  // other threads); before that it returns at once.
  bool pumpFor(int done, int ms);
  bool stopped() const;
  bool shown() const { return m_dialog != nullptr; }

  void setLabel(const QString& label);
  // Restarts the count for the next stage of the work, out of steps.
  void restart(int steps);
  // From here on the work cannot be taken back: the dialog offers no 取消 (a close of the
  // window still stops what can stop).
  void forbidCancel(const QString& label);

  // Whether any work with a pump is under way.
  static bool running();
  // The window was asked to close during work: every pump, now and until closeHandled(),
  // reports stop without letting events run, and the real dialogs ask nothing. Once the last
  // pump has gone, close runs from the event loop, so after the handler has returned.
  static void requestClose(std::function<void()> close);
  static bool closeRequested();
  // The window has closed: a new window starts afresh.
  static void closeHandled();
  // Every pump shows its dialog after this delay instead of its own (nullopt: their own).
  static void setDelayForTesting(std::optional<int> delayMs);

 private:
  class InputGate;
  void show(int done);

  PumpOptions m_options;
  QString m_label;
  int m_steps;
  bool m_cancellable = true;
  QElapsedTimer m_clock;
  qint64 m_pumpedAt = 0;
  std::unique_ptr<QProgressDialog> m_dialog;
  std::unique_ptr<InputGate> m_gate;
};

}  // namespace mirovane::ui
