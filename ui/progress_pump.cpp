/*
 * Runs long work in slices on one thread. A handler calls pump or pumpFor between steps; once due,
 * these show a progress dialog, turn the event loop briefly and report whether to go on. An
 * application-wide event filter lives as long as each pump and swallows input not meant for its
 * dialog. The count of live pumps and the pending close are shared by all pumps, and the last
 * destructor hands the stored close to the event loop.
 */
#include "ui/progress_pump.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace mirovane::ui {

namespace {

constexpr qint64 kPumpMs = 30;

int g_running = 0;
bool g_closeRequested = false;
std::function<void()> g_close;  // to run once the work has ended
std::optional<int> g_delayForTesting;

bool isInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::Enter:
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::ToolTip:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Drops input meant for anything but the dialog, as a modal dialog's window system would.
class ProgressPump::InputGate final : public QObject {
 public:
  explicit InputGate(const ProgressPump& pump) : m_pump(pump) { qApp->installEventFilter(this); }
  ~InputGate() override { qApp->removeEventFilter(this); }

 protected:
  // Returning true ends delivery. Close, paint and timer events are not in isInput's list, so they
  // still get through.
  bool eventFilter(QObject* watched, QEvent* event) override {
    return isInput(event->type()) && !ofDialog(watched);
  }

 private:
  bool ofDialog(QObject* object) const {
    const QProgressDialog* dialog = m_pump.m_dialog.get();
    // Until the delay has passed there is no dialog, so input to every object is dropped.
    if (dialog == nullptr)
      return false;
    // Input reaches the native window's QWindow first and its widgets afterwards; both must be let
    // through for 取消 to work.
    if (auto* window = qobject_cast<QWindow*>(object))
      return window == dialog->windowHandle();
    // Actions and shortcuts take their window from the widget they belong to.
    for (; object != nullptr; object = object->parent()) {
      if (auto* widget = qobject_cast<QWidget*>(object))
        return widget->window() == dialog;
    }
    return false;
  }

  const ProgressPump& m_pump;
};

ProgressPump::ProgressPump(const QString& label, int steps, PumpOptions options)
    : m_options(std::move(options)), m_label(label), m_steps(steps) {
  if (g_delayForTesting)
    m_options.delayMs = *g_delayForTesting;
  m_gate = std::make_unique<InputGate>(*this);
  ++g_running;
  m_clock.start();
}

ProgressPump::~ProgressPump() {
  m_gate.reset();
  // With nested pumps, only the one that brings the count to 0 queues the close; the exchange
  // empties g_close so it cannot run twice.
  if (--g_running == 0 && g_close) {
    // Queued: nothing lets events run while the handler winds down, so this comes after it.
    QMetaObject::invokeMethod(qApp, std::exchange(g_close, nullptr), Qt::QueuedConnection);
  }
}

bool ProgressPump::due() const {
  const qint64 now = m_clock.elapsed();
  // With a 500 ms delay, the dialog is first due at 500; if events last ended at 510, the next
  // turn is due at 540.
  return m_dialog ? now - m_pumpedAt >= kPumpMs : now >= m_options.delayMs;
}

bool ProgressPump::stopped() const {
  // After forbidCancel an earlier press of 取消 no longer counts, but a close request does.
  return g_closeRequested || (m_dialog && m_cancellable && m_dialog->wasCanceled());
}

void ProgressPump::show(int done) {
  if (!m_dialog) {
    QWidget* parent = m_options.parent ? m_options.parent : QApplication::activeWindow();
    m_dialog =
        std::make_unique<QProgressDialog>(m_label, QStringLiteral("取消"), 0, m_steps, parent);
    m_dialog->setWindowTitle(QStringLiteral("信息："));
    m_dialog->setWindowModality(Qt::NonModal);
    // Driven from here, never exec()'d: nothing waits on the dialog.
    m_dialog->setMinimumDuration(0);
    m_dialog->setAutoClose(false);
    // An automatic reset at the full count would clear wasCanceled, losing a press of 取消.
    m_dialog->setAutoReset(false);
    if (!m_cancellable)
      m_dialog->setCancelButton(nullptr);
    m_dialog->show();
    if (m_options.onShownForTesting)
      m_options.onShownForTesting(*m_dialog);
  }
  m_dialog->setValue(std::min(done, m_steps));
}

bool ProgressPump::pump(int done) {
  if (stopped())
    return false;
  if (!due())
    return true;
  show(done);
  QCoreApplication::processEvents();
  // Taken after the events have run, so slow event handling does not use up the work's next 30 ms.
  m_pumpedAt = m_clock.elapsed();
  return !stopped();
}

bool ProgressPump::pumpFor(int done, int ms) {
  if (stopped())
    return false;
  // Once the dialog is up, the 30 ms spacing is not checked: each call waits its ms, even if 取消 is
  // pressed meanwhile.
  if (!m_dialog && !due())
    return true;
  show(done);
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
  m_pumpedAt = m_clock.elapsed();
  return !stopped();
}

void ProgressPump::setLabel(const QString& label) {
  if (label == m_label)
    return;
  m_label = label;
  if (m_dialog)
    m_dialog->setLabelText(label);
}

void ProgressPump::restart(int steps) {
  m_steps = steps;
  // Without a dialog yet, the new m_steps is used when show creates it.
  if (m_dialog) {
    m_dialog->setMaximum(steps);
    m_dialog->setValue(0);
  }
}

void ProgressPump::forbidCancel(const QString& label) {
  m_cancellable = false;
  if (m_dialog)
    m_dialog->setCancelButton(nullptr);
  setLabel(label);
}

bool ProgressPump::running() {
  return g_running > 0;
}

void ProgressPump::requestClose(std::function<void()> close) {
  g_closeRequested = true;
  g_close = std::move(close);
}

bool ProgressPump::closeRequested() {
  return g_closeRequested;
}

void ProgressPump::closeHandled() {
  g_closeRequested = false;
  g_close = nullptr;
}

void ProgressPump::setDelayForTesting(std::optional<int> delayMs) {
  g_delayForTesting = delayMs;
}

}  // namespace mirovane::ui
