// The start routine: the process-wide objects, the main window and the message loop.
#include <memory>

#include <QApplication>

#include <QDir>

#include "app/features.h"
#include "app/main_window.h"
#include "app/qt_texts.h"
#include "library/startup.h"
#include "library/table_store.h"
#include "pgstore/program_library.h"
#include "ui/dialogs.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Qt's own dialog texts (the folder picker) in Chinese, like the rest of the interface.
  const mirovane::ChineseQtTexts qtTexts;
  // The tables of data/, or the server library data/server.conf names.
  mirovane::pgstore::ProgramLibrary library =
      mirovane::pgstore::chooseProgramLibrary(mirovane::programDirectory());
  mirovane::TableStore* store = library.store.get();
  // A large file-tag table loads while the window comes up; its first use waits for it.
  store->setBackgroundLoading(mirovane::programBackgroundLoading());
  mirovane::QtDialogs dialogs(nullptr);
  int rc = 0;
  {
    mirovane::MainWindow window(*store, dialogs, mirovane::programDirectory());
    window.setLibrary(library.open, QString::fromStdString(library.description));
    dialogs.setParent(&window);
    mirovane::Features features(window, QDir::currentPath());
    window.show();
    rc = QApplication::exec();
    dialogs.setParent(nullptr);
  }
  return rc;
}
