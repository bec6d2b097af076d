// The Qt dialogs, driven from a timer while they are open: titles, buttons, answers, and the
// shell hand-off as a file URL.
#include <functional>

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "tests/support/temp_dir.h"
#include "ui/dialogs.h"
#include "ui/progress_pump.h"

namespace mirovane {
namespace {

// Runs act on the next modal dialog once it is up; records whether it ever came.
class ModalDriver {
 public:
  // Construct the driver before the call that opens the dialog. That call blocks in its own event
  // loop, and the timer fires inside that loop, which is how act gets to run while the caller is
  // still waiting.
  explicit ModalDriver(std::function<void(QWidget*)> act) : m_act(std::move(act)) {
    m_timer.setInterval(5);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || !modal->isVisible())
        return;
      // Stopped before act runs, because act may itself process events, and another timeout would
      // then call it a second time. One driver therefore serves one dialog.
      m_timer.stop();
      // Set before act, so a failed assertion inside act still counts as the dialog having been
      // seen.
      m_seen = true;
      m_act(modal);
    });
    m_timer.start();
  }
  bool seen() const { return m_seen; }

 private:
  std::function<void(QWidget*)> m_act;
  QTimer m_timer;
  bool m_seen = false;
};

TEST(QtDialogs, NoticeIsAPlainOkBoxTitledInfo) {
  QtDialogs dialogs(nullptr);
  // Markup, an ampersand and Chinese text together: the box has to report the string unchanged and
  // in plain text format, so the tags appear as typed characters.
  const QString text = QStringLiteral("<b>不是粗体</b> & 路径");
  ModalDriver driver([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("信息："));
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    EXPECT_EQ(box->text(), text);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    // The click ends the box's event loop and lets notice() return below.
    box->button(QMessageBox::Ok)->click();
  });
  dialogs.notice(text);
  EXPECT_TRUE(driver.seen());
}

TEST(QtDialogs, ConfirmIsTrueOnlyForOk) {
  struct Case {
    const char* name;
    std::function<void(QMessageBox*)> answer;
    bool expected;
  };
  // Each way of leaving the box is paired with the answer confirm() must give. Closing and Escape
  // press no button directly, yet must count as Cancel; Return names no button either and must
  // reach OK as the default.
  const Case cases[] = {
      {"ok", [](QMessageBox* b) { b->button(QMessageBox::Ok)->click(); }, true},
      {"cancel", [](QMessageBox* b) { b->button(QMessageBox::Cancel)->click(); }, false},
      {"closed from the title bar", [](QMessageBox* b) { b->close(); }, false},
      {"escape", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); }, false},
      {"enter takes the default", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Return); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QtDialogs dialogs(nullptr);
    ModalDriver driver([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->windowTitle(), QStringLiteral("信息："));
      EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
      EXPECT_EQ(box->standardButtons(), QMessageBox::Ok | QMessageBox::Cancel);
      EXPECT_EQ(box->button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
      EXPECT_EQ(box->button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
      c.answer(box);
    });
    // Blocks until the driver has applied this case's answer, so the expectations on the box have
    // already run when the result is compared.
    EXPECT_EQ(dialogs.confirm(QStringLiteral("确定？")), c.expected);
    EXPECT_TRUE(driver.seen());
  }
}

TEST(QtDialogs, FolderPickerShowsFoldersOnlyAndTakesATypedPath) {
  testing::TempDir dir;
  // The space and the Chinese characters check that a typed path comes back from the picker
  // unaltered.
  const QString target = QString::fromStdString(dir.path()) + QStringLiteral("/目标 文件夹");
  ASSERT_TRUE(QDir().mkpath(target));
  const QString prompt = QStringLiteral("请指定要复制到的目标文件夹：");
  QtDialogs dialogs(nullptr);
  ModalDriver driver([&](QWidget* w) {
    auto* picker = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->windowTitle(), prompt);
    EXPECT_EQ(picker->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(picker->testOption(QFileDialog::ShowDirsOnly));
    // This is the object name of the line edit inside Qt's own widget dialog. A native picker
    // would have no such child, so finding it also shows that Qt's dialog is in use.
    auto* path = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(path, nullptr);
    EXPECT_TRUE(path->isVisible() && path->isEnabled() && !path->isReadOnly());
    path->setText(target);
    QTest::keyClick(path, Qt::Key_Return);
  });
  EXPECT_EQ(dialogs.pickFolder(prompt), target);
  EXPECT_TRUE(driver.seen());
}

TEST(QtDialogs, FolderPickerCancelledGivesEmpty) {
  QtDialogs dialogs(nullptr);
  // reject() is what a cancelled dialog ends with; the picker must turn it into an empty string.
  ModalDriver driver([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
  EXPECT_TRUE(dialogs.pickFolder(QStringLiteral("选择")).isEmpty());
  EXPECT_TRUE(driver.seen());
}

// Stands in for the desktop's file opener and keeps the URLs in the order they arrive.
// QDesktopServices calls open by its name, so it has to be a slot known to the meta-object system,
// which is also why the moc output is included at the end.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> urls;
 public slots:
  void open(const QUrl& url) { urls << url; }
};

TEST(QtDialogs, OpenInShellHandsOverAFileUrlOfTheExactPath) {
  UrlCatcher catcher;
  // The handler is registered for the whole process, so it is removed again before catcher goes
  // out of scope.
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
  // Characters that mean something in a URL or a shell. If a path were parsed as a URL, # would
  // start a fragment, ? a query, and %41 would turn into A; each must survive as part of the file
  // name.
  const QString paths[] = {
      QStringLiteral("/tmp/a b/c.txt"),
      QStringLiteral("/tmp/文件夹/报告#1?.doc"),
      QStringLiteral("/tmp/x; rm -rf ~ && echo $(id)"),
      QStringLiteral("/tmp/%41%20"),
  };
  QtDialogs dialogs(nullptr);
  for (const QString& p : paths)
    EXPECT_TRUE(dialogs.openInShell(p));
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  // An assertion rather than an expectation, since the loop below indexes urls up to 3.
  ASSERT_EQ(catcher.urls.size(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(paths[i].toStdString());
    EXPECT_TRUE(catcher.urls[i].isLocalFile());
    EXPECT_EQ(catcher.urls[i].toLocalFile(), paths[i]);
  }
}

// While the window waits to close during long work, the dialogs show nothing: the notice is
// dropped and both questions answer Cancel (a message box that came would be answered OK).
TEST(QtDialogs, AskNothingOnceTheWindowIsToClose) {
  QtDialogs dialogs(nullptr);
  ModalDriver driver([](QWidget* w) {
    if (auto* box = qobject_cast<QMessageBox*>(w))
      box->button(QMessageBox::Ok)->click();
    else
      w->close();
  });
  // The request is static state that the dialogs consult, so no pump object is needed here. It
  // stays in force until closeHandled() below, without which later tests would get no dialogs
  // either.
  ui::ProgressPump::requestClose([] {});
  dialogs.notice(QStringLiteral("不该出现"));
  EXPECT_FALSE(dialogs.confirm(QStringLiteral("不该出现")));
  EXPECT_EQ(dialogs.pickFolder(QStringLiteral("不该出现")), QString());
  ui::ProgressPump::closeHandled();
  EXPECT_FALSE(driver.seen());
}

}  // namespace
}  // namespace mirovane

#include "dialogs_test.moc"
