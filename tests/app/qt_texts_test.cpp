// The program's own dialogs as the user meets them: the folder picker with every text it shows
// or gives a screen reader in Chinese, and a short message box wide enough for its caption.
#include <filesystem>

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "app/qt_texts.h"
#include "tests/support/qt_print.h"
#include "tests/support/temp_dir.h"
#include "ui/dialogs.h"

namespace mirovane {
namespace {

// Runs check on the modal dialog once it is up (the test would otherwise block in exec()).
template <typename Dialog, typename Check>
void whenShown(Check check) {
  QTimer::singleShot(0, [check] {
    Dialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&dialog] {
          dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
          return dialog != nullptr && dialog->isVisible();
        },
        5000));
    check(*dialog);
  });
}

// A word of Latin letters: what an English text shows and a Chinese one does not.
bool hasEnglish(const QString& text) {
  static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
  return text.contains(word);
}

class QtTextsTest : public ::testing::Test {
 protected:
  ChineseQtTexts texts;
  testing::TempDir dir;
};

TEST_F(QtTextsTest, TheFolderPickerSpeaksChineseThroughout) {
  ASSERT_TRUE(texts.catalogueLoaded());
  // Folder and file names are the user's own; named in Chinese, they stand out from Qt's.
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("照片")));
  const QString old = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.path())));
  QtDialogs dialogs(nullptr);
  QStringList english;
  QString folderType;
  whenShown<QFileDialog>([&](QFileDialog& picker) {
    auto* model = picker.findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    const QModelIndex folder = model->index(QString::fromStdString(dir.file("照片")));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return model->data(folder.siblingAtColumn(2)).isValid(); }, 5000));
    folderType = model->data(folder.siblingAtColumn(2)).toString();
    for (int column = 0; column < model->columnCount(); ++column) {
      const QString header = model->headerData(column, Qt::Horizontal).toString();
      if (hasEnglish(header))
        english << "header: " + header;
    }
    for (QWidget* w : picker.findChildren<QWidget*>()) {
      if (!w->isVisibleTo(&picker))
        continue;
      QStringList shown{w->toolTip(), w->whatsThis(), w->accessibleName()};
      if (auto* label = qobject_cast<QLabel*>(w))
        shown << label->text();
      if (auto* button = qobject_cast<QAbstractButton*>(w))
        shown << button->text();
      if (QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(w)) {
        // A combo box and a line edit are named by their value: the path being shown.
        if (!qobject_cast<QComboBox*>(w) && a11y->role() != QAccessible::EditableText)
          shown << a11y->text(QAccessible::Name) << a11y->text(QAccessible::Description);
      }
      for (const QString& text : shown) {
        if (hasEnglish(text))
          english << w->metaObject()->className() + QStringLiteral(": ") + text;
      }
    }
    // What the sidebar lists besides the folders: its places by their Chinese names.
    for (auto* view : picker.findChildren<QAbstractItemView*>()) {
      if (view->model() == model || !view->isVisibleTo(&picker))
        continue;
      for (int row = 0; row < view->model()->rowCount(); ++row) {
        const QModelIndex index = view->model()->index(row, 0);
        const QString place = index.data().toString();
        // A folder of the user's (the home folder) goes by its own name.
        const QUrl url = index.data(Qt::UserRole + 1).toUrl();
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).fileName() == place)
          continue;
        if (hasEnglish(place))
          english << "place: " + place;
      }
    }
    picker.reject();
  });
  EXPECT_EQ(dialogs.pickFolder(QStringLiteral("请指定要复制到的目标文件夹：")), QString());
  QDir::setCurrent(old);
  EXPECT_EQ(folderType, QStringLiteral("文件夹"));
  EXPECT_TRUE(english.isEmpty()) << english.join('\n').toStdString();
}

TEST_F(QtTextsTest, ATypeNameTheCatalogueLacksIsChinese) {
  EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "Drive"),
            QStringLiteral("驱动器"));
  EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "%1 File").arg("jpg"),
            QStringLiteral("jpg 文件"));
  // What the catalogue has, it keeps answering.
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("查找范围："));
}

TEST_F(QtTextsTest, AShortMessageBoxIsWideEnoughForItsCaption) {
  QtDialogs dialogs(nullptr);
  int width = 0;
  QString title, button;
  int needed = 0;
  whenShown<QMessageBox>([&](QMessageBox& box) {
    width = box.width();
    title = box.windowTitle();
    button = box.button(QMessageBox::Ok)->text();
    // The caption, the window's icon and its close button side by side.
    needed = box.fontMetrics().horizontalAdvance(title) + 3 * box.fontMetrics().height() + 48;
    box.button(QMessageBox::Ok)->click();
  });
  dialogs.notice(QStringLiteral("好"));
  EXPECT_EQ(title, QStringLiteral("信息："));
  EXPECT_EQ(button, QStringLiteral("确定"));
  EXPECT_GE(width, needed);
}

}  // namespace
}  // namespace mirovane
