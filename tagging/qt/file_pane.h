// The file pane: the drive box, the directory box and the file box of the window, worked as one
// small file browser. The file box is filled from a worker thread and in chunks, so a folder of
// 100,000 files does not freeze the window. User-interface thread only (the worker touches no
// widget). The pane handles a drive chosen in the drive box and a folder opened in the directory
// box (double-click or Enter) itself; what the file box's selection means is not its business.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include <QObject>
#include <QString>
#include <QStringList>

class QComboBox;
class QFileSystemModel;
class QListWidget;
class QModelIndex;
class QTreeView;

namespace mirovane::tagging {

class FilePane : public QObject {
  Q_OBJECT
 public:
  // Sets the widgets up (drive list, folders-only tree, extended selection) and opens
  // startDirectory. The widgets must outlive the pane.
  FilePane(QComboBox* drives, QTreeView* directories, QListWidget* files,
           const QString& startDirectory, QObject* parent = nullptr);
  ~FilePane() override;

  // The folder the file box lists (file-system path, "/" separators, no trailing "/" except
  // for "/" itself).
  QString directoryPath() const { return m_directory; }
  // Names of the selected files, in list order.
  QStringList selectedNames() const;
  // True from the start of a listing until every name is in the file box.
  bool isListing() const { return m_listing; }

  // Moves the directory box to path and lists its files; what a user's folder choice does.
  void openDirectory(const QString& path);
  // What choosing entry index of the drive box does.
  void chooseDrive(int index);

 signals:
  // The file box holds every file of directoryPath().
  void listingFinished();

 private:
  void startListing();
  void receiveListing(std::uint64_t generation, QStringList names);
  void insertChunk(std::uint64_t generation);
  void stopWorker();
  void openIndex(const QModelIndex& index);
  void keepFolderInView();
  // Scrolls the directory box so that the label of index is in view.
  void showFolder(const QModelIndex& index);
  bool eventFilter(QObject* watched, QEvent* event) override;

  QComboBox* m_drives;
  QTreeView* m_directories;
  QListWidget* m_files;
  QFileSystemModel* m_model;  // owned through QObject parenthood
  QString m_directory;
  bool m_listing = false;
  // Set when a folder is opened, cleared when the user works in the directory box: until then
  // the folder's row is scrolled back into view whenever the model adds or sorts rows.
  bool m_keepFolderInView = false;
  // Identifies the newest listing; results of older ones are dropped.
  std::uint64_t m_generation = 0;
  QStringList m_pending;  // names not yet in the file box
  qsizetype m_inserted = 0;
  std::thread m_worker;
  std::shared_ptr<std::atomic<bool>> m_cancel;  // of the running worker
};

}  // namespace mirovane::tagging
