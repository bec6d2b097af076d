#include "ui/dialogs.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QUrl>

#include "ui/progress_pump.h"

namespace mirovane {

namespace {

const QString kTitle = QStringLiteral("信息：");

// Texts carry paths and tag texts typed by the user: never let the box read them as markup.
// A box sized to a short text alone would be too narrow for its caption, which the title bar
// then cuts to nothing or "…": it is kept wide enough for the caption, the window's icon and
// its close button.
void prepare(QMessageBox& box, const QString& text) {
  box.setWindowTitle(kTitle);
  box.setIcon(QMessageBox::NoIcon);
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    const QFontMetrics metrics = box.fontMetrics();
    const int width = metrics.horizontalAdvance(kTitle) + 4 * metrics.height() + 64;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
}

// The interface is Chinese whatever the desktop's language is.
void nameButtons(QMessageBox& box) {
  if (QAbstractButton* ok = box.button(QMessageBox::Ok))
    ok->setText(QStringLiteral("确定"));
  if (QAbstractButton* cancel = box.button(QMessageBox::Cancel))
    cancel->setText(QStringLiteral("取消"));
}

}  // namespace

// Once the window is to close during long work, nothing more is asked or told: the work ends
// as its 取消 does and the window closes.
void QtDialogs::notice(const QString& text) {
  if (ui::ProgressPump::closeRequested())
    return;
  QMessageBox box(m_parent);
  prepare(box, text);
  box.setStandardButtons(QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  nameButtons(box);
  box.exec();
}

bool QtDialogs::confirm(const QString& text) {
  if (ui::ProgressPump::closeRequested())
    return false;
  QMessageBox box(m_parent);
  prepare(box, text);
  box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
  box.setDefaultButton(QMessageBox::Ok);
  // Escape and the title bar's close button both answer with the escape button.
  box.setEscapeButton(QMessageBox::Cancel);
  nameButtons(box);
  return box.exec() == QMessageBox::Ok;
}

QString QtDialogs::pickFolder(const QString& prompt) {
  if (ui::ProgressPump::closeRequested())
    return {};
  QFileDialog dialog(m_parent, prompt);
  dialog.setObjectName(QStringLiteral("folderPicker"));
  // Qt's own dialog everywhere, so the path field is always there to type into.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (dialog.exec() != QDialog::Accepted)
    return {};
  const QList<QUrl> urls = dialog.selectedUrls();
  if (urls.isEmpty() || !urls.first().isLocalFile())
    return {};
  return urls.first().toLocalFile();
}

bool QtDialogs::openInShell(const QString& path) {
  // A URL, not a command line: nothing in the path is ever read by a shell.
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}  // namespace mirovane
