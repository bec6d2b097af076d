// Showing the tags of the selected file and assigning the ticked tags to the selected files.
// Handlers for the user-interface thread; the fingerprints of a bulk update (and the paths
// they read) are computed on worker threads, everything else runs on the calling thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "tagging/tag_string.h"

class QPlainTextEdit;
class QProgressDialog;
class QWidget;

namespace mirovane {
class Dialogs;
class TableStore;
class TagTree;
}  // namespace mirovane

namespace mirovane::tagging {

// The fingerprint of folder/name as the tables see the file: "" when the path has no GBK form
// or the file cannot be read. gbkPath receives the GBK path (empty when it has none).
std::string fingerprintOf(const QString& folder, const QString& name, std::string* gbkPath);

// Empties the edit box, then shows the 标签 of the record whose hash is the fingerprint of the
// one selected file. Several or no selected names, or an unreadable file, leave it empty.
void showSelectedFileTags(const QString& folder, const QStringList& selectedNames,
                          QPlainTextEdit* tagEdit, TableStore& store);

struct UpdateOptions {
  // The progress dialog appears only when the fingerprints take longer than this.
  int progressDelayMs = 500;
  // Parent of the progress dialog; the edit box's window when null.
  QWidget* progressParent = nullptr;
  // Called once the progress dialog is shown (tests press Cancel here).
  std::function<void(QProgressDialog&)> onProgressShownForTesting;
  // Worker threads for the fingerprints; 0 means one per core.
  unsigned threads = 0;
};

// Assigns the tag string of the ticked tags to every selected file: replaces the 标签 of the
// record found by fingerprint or appends a record (fingerprint, path, tag string), in
// selection order, in one transaction; each file's table work follows as soon as its
// fingerprint and those before it are done. Files without a fingerprint are skipped and named
// in the closing message; a failed write leaves the table as it was and is reported; Cancel in
// the progress dialog, or a close of the window meanwhile, leaves it as it was too, silently.
void updateFileTags(const QString& folder, const QStringList& selectedNames, const TagTree& tree,
                    QPlainTextEdit* tagEdit, TableStore& store, Dialogs& dialogs,
                    const UpdateOptions& options = {});

}  // namespace mirovane::tagging
