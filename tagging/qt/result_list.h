// The commands of the result list: copy, move and forget the ticked files, open the current
// item's folder, open the current item. User-interface thread only.
#pragma once

#include <functional>

#include "files/file_ops.h"

class QProgressDialog;
class QWidget;

namespace mirovane {
class Dialogs;
class TableStore;
}  // namespace mirovane

namespace mirovane::tagging {

class ResultListView;

// The current item is ResultListView::currentRow; none when it is -1.
// Each command first checks the items it acts on against the table as it is now: an item whose
// record another program or member forgot, or moved to another path, since the search is
// marked (ResultListModel::setFate) and left out, and the closing notice names those left out.

// Copies each ticked regular file into a picked folder, replacing files there; a file is never
// copied onto itself. The closing message names the files that could not be copied and why.
void copyTickedFiles(ResultListView* results, TableStore& store, Dialogs& dialogs);

// Moves each ticked file (a regular file, or a link as a link) into a picked folder without
// replacing anything, rewriting the record's 路径 and the item's path; the first failed move,
// also one whose new path would not fit 路径, ends the command with a notice naming the file
// and why.
void moveTickedFiles(ResultListView* results, TableStore& store, Dialogs& dialogs,
                     files::FileSystem& system = files::systemFileSystem());

struct ForgetOptions {
  // The progress dialog appears once the command has run this long, so that the window is
  // never blocked for 0.2 s without one.
  int progressDelayMs = 150;
  // Parent of the progress dialog; the list's window when null.
  QWidget* progressParent = nullptr;
  // Called once the progress dialog is shown (tests press Cancel here).
  std::function<void(QProgressDialog&)> onProgressShownForTesting;
};

// After confirmation, removes each ticked item's record (the one it was listed for, else the
// first with its path; nothing on disk) and the ticked items, in one transaction. A long run
// shows a progress dialog; its Cancel (or a close of the window), while the records are still
// being removed, leaves the table and the list as they were.
void forgetTickedFiles(ResultListView* results, TableStore& store, Dialogs& dialogs,
                       const ForgetOptions& options = {});

// Hands the current item's folder (the item itself when it is a folder) to the shell; does
// nothing without a current item.
void openCurrentFolder(ResultListView* results, TableStore& store, Dialogs& dialogs);

// Hands the current item to the shell, or says "该文件不存在！".
void openCurrentItem(ResultListView* results, TableStore& store, Dialogs& dialogs);

}  // namespace mirovane::tagging
