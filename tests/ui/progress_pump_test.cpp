// The progress pump: no dialog and no events before its delay, then a dialog that is not
// modal while input to other windows is dropped, 取消 reported, and a close request stopping
// every pump without letting events run.
#include <optional>

#include <gtest/gtest.h>
#include <QApplication>
#include <QGuiApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "ui/progress_pump.h"

namespace mirovane::ui {
namespace {

// Shares a visible window with a button, and two counters: clicks tells whether input reached the
// window, ticks whether the event loop ran.
class ProgressPumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(200, 100);
    button.setGeometry(10, 10, 80, 30);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QObject::connect(&button, &QPushButton::clicked, [this] { ++clicks; });
    QObject::connect(&events, &QTimer::timeout, [this] { ++ticks; });
    // Started last, because waiting for the window runs events itself. ticks is therefore still 0
    // when a test body begins.
    events.start(0);
  }
  // A close request outlives the pump that saw it, so it is cleared here to keep it out of the
  // next test.
  void TearDown() override { ProgressPump::closeHandled(); }

  QWidget window;
  QPushButton button{&window};
  QTimer events;  // counts the turns of the event loop the pump allows
  int ticks = 0;
  int clicks = 0;
};

TEST_F(ProgressPumpTest, NothingShowsAndNoEventRunsBeforeTheDelay) {
  ProgressPump pump(QStringLiteral("工作中"), 10, {60000, &window, nullptr});
  EXPECT_TRUE(ProgressPump::running());
  for (int i = 0; i < 100; ++i)
    EXPECT_TRUE(pump.pump(i % 10));
  EXPECT_FALSE(pump.shown());
  EXPECT_EQ(ticks, 0);
  // Even the call that may wait must not run events before the delay is over.
  EXPECT_EQ(pump.pumpFor(5, 20), true);
  EXPECT_EQ(ticks, 0);
}

TEST_F(ProgressPumpTest, AfterTheDelayTheDialogShowsEventsRunAndCancelStops) {
  QProgressDialog* shown = nullptr;
  {
    // With a delay of 0 the first pump() call already shows the dialog, and the callback hands out
    // its pointer. The pointer is used only inside this block, while the pump exists.
    ProgressPump pump(QStringLiteral("工作中"), 10,
                      {0, &window, [&](QProgressDialog& dialog) { shown = &dialog; }});
    ASSERT_TRUE(pump.pump(3));
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->value(), 3);
    EXPECT_EQ(shown->windowModality(), Qt::NonModal);
    EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
    EXPECT_GT(ticks, 0);

    // Input to the window is dropped while the work runs; the dialog takes its own.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 0);
    QPushButton* cancel = shown->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    // The click alone sets the stopped state; no further pump() call is needed for it to show.
    EXPECT_TRUE(pump.stopped());
    EXPECT_FALSE(pump.pump(4));
  }
  EXPECT_FALSE(ProgressPump::running());
  QTest::mouseClick(&button, Qt::LeftButton);
  // One, not two: the earlier click was dropped rather than queued, and input flows again once the
  // pump is gone.
  EXPECT_EQ(clicks, 1);
}

TEST_F(ProgressPumpTest, ACancelForbiddenStageGoesOnButACloseStopsIt) {
  ProgressPump pump(QStringLiteral("工作中"), 10, {0, &window, nullptr});
  ASSERT_TRUE(pump.pump(1));
  pump.forbidCancel(QStringLiteral("收尾中"));
  EXPECT_TRUE(pump.pump(2));
  int closes = 0;
  ProgressPump::requestClose([&] { ++closes; });
  // Taken after the request, so the comparison covers just the two refused calls.
  const int before = ticks;
  EXPECT_FALSE(pump.pump(3));
  EXPECT_FALSE(pump.pumpFor(3, 20));
  EXPECT_EQ(ticks, before) << "events ran after the close was asked for";
  // The pump is still alive here, so the close has to keep waiting.
  EXPECT_EQ(closes, 0);
}

TEST_F(ProgressPumpTest, TheCloseRunsFromTheEventLoopOnceTheLastPumpHasGone) {
  int closes = 0;
  {
    ProgressPump outer(QStringLiteral("外"), 10, {0, &window, nullptr});
    ASSERT_TRUE(outer.pump(0));
    ProgressPump::requestClose([&] { ++closes; });
    {
      // A pump created after the request is refused from its first call, just as the outer one
      // would be.
      ProgressPump inner(QStringLiteral("内"), 10, {0, &window, nullptr});
      EXPECT_FALSE(inner.pump(0));
    }
    // Events are run by hand while outer still exists, to show that the close waits for the last
    // pump and not merely for the event loop.
    QCoreApplication::processEvents();
    EXPECT_EQ(closes, 0) << "closed while work still ran";
  }
  EXPECT_EQ(closes, 0) << "closed inside the handler";
  QCoreApplication::processEvents();
  EXPECT_EQ(closes, 1);
  // Running the handler does not clear the request; only closeHandled() does, and then a new pump
  // works again.
  EXPECT_TRUE(ProgressPump::closeRequested());
  ProgressPump::closeHandled();
  ProgressPump fresh(QStringLiteral("新"), 10, {0, &window, nullptr});
  EXPECT_TRUE(fresh.pump(0));
}

TEST_F(ProgressPumpTest, TheDelayForTestingOverridesEveryPumpsOwn) {
  // Static, so it reaches pumps created later: the one below shows at once despite its own 60000.
  ProgressPump::setDelayForTesting(0);
  {
    ProgressPump pump(QStringLiteral("工作中"), 10, {60000, &window, nullptr});
    EXPECT_TRUE(pump.pump(0));
    EXPECT_TRUE(pump.shown());
  }
  // nullopt gives each pump its own delay back; a value left set would carry over into other
  // tests.
  ProgressPump::setDelayForTesting(std::nullopt);
  ProgressPump pump(QStringLiteral("工作中"), 10, {60000, &window, nullptr});
  EXPECT_TRUE(pump.pump(0));
  EXPECT_FALSE(pump.shown());
}

}  // namespace
}  // namespace mirovane::ui
