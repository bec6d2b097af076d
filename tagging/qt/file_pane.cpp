#include "tagging/qt/file_pane.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListWidget>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>

#include "tagging/mounts.h"

namespace mirovane::tagging {
namespace {

// Small enough that one chunk never holds the event loop for long.
constexpr qsizetype kChunkSize = 2000;

// Regular files of a folder, dot files left out, sorted by name. Stops early when cancelled.
QStringList listRegularFiles(const QByteArray& folder, const std::atomic<bool>& cancel) {
  QStringList names;
  DIR* dir = ::opendir(folder.constData());
  if (!dir)
    return names;
  const int fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (cancel.load(std::memory_order_relaxed))
      break;
    if (entry->d_name[0] == '.')
      continue;
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat st;
      regular = ::fstatat(fd, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
    }
    if (regular)
      names.push_back(QFile::decodeName(entry->d_name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
  });
  return names;
}

}  // namespace

FilePane::FilePane(QComboBox* drives, QTreeView* directories, QListWidget* files,
                   const QString& startDirectory, QObject* parent)
    : QObject(parent),
      m_drives(drives),
      m_directories(directories),
      m_files(files),
      m_model(new QFileSystemModel(this)) {
  for (const std::string& mp : currentWorkingMountPoints())
    m_drives->addItem(QString::fromStdString(mp));

  m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
  m_model->setReadOnly(true);
  m_model->setRootPath(QStringLiteral("/"));
  m_directories->setModel(m_model);
  for (int column = 1; column < m_model->columnCount(); ++column)
    m_directories->hideColumn(column);
  m_directories->header()->hide();
  // Deep or long folder names are read by scrolling sideways, never cut to "…".
  m_directories->header()->setStretchLastSection(false);
  m_directories->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  m_directories->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_directories->setTextElideMode(Qt::ElideNone);
  m_directories->installEventFilter(this);

  m_files->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_files->setUniformItemSizes(true);
  m_files->setSortingEnabled(false);

  connect(m_drives, &QComboBox::activated, this, &FilePane::chooseDrive);
  connect(m_directories, &QTreeView::doubleClicked, this, &FilePane::openIndex);
  // The model reads folders in the background and inserts and sorts their rows later, which
  // moves the open folder's row; keep it in view until the user works in the tree.
  m_directories->viewport()->installEventFilter(this);
  connect(m_model, &QAbstractItemModel::rowsInserted, this, &FilePane::keepFolderInView);
  connect(m_model, &QAbstractItemModel::layoutChanged, this, &FilePane::keepFolderInView);
  // Scroll bars are no part of the viewport: using one is working in the tree as well.
  for (QScrollBar* bar : {m_directories->horizontalScrollBar(), m_directories->verticalScrollBar()})
    connect(bar, &QAbstractSlider::actionTriggered, this, [this] { m_keepFolderInView = false; });

  openDirectory(startDirectory);
}

FilePane::~FilePane() {
  stopWorker();
}

QStringList FilePane::selectedNames() const {
  QModelIndexList rows = m_files->selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QStringList names;
  names.reserve(rows.size());
  for (const QModelIndex& row : rows)
    names.push_back(row.data().toString());
  return names;
}

void FilePane::openDirectory(const QString& path) {
  m_directory = QDir::cleanPath(QDir(path).absolutePath());
  const QModelIndex index = m_model->index(m_directory);
  if (index.isValid()) {
    m_directories->setCurrentIndex(index);
    showFolder(index);
  }
  m_keepFolderInView = true;
  // The drive box shows the volume that holds the folder: the longest entry that is a prefix.
  int best = -1;
  qsizetype bestLength = -1;
  for (int i = 0; i < m_drives->count(); ++i) {
    const QString mp = m_drives->itemText(i);
    const bool holds = mp == QLatin1String("/") || m_directory == mp ||
                       m_directory.startsWith(mp + QLatin1Char('/'));
    if (holds && mp.size() > bestLength) {
      best = i;
      bestLength = mp.size();
    }
  }
  if (best >= 0) {
    const QSignalBlocker block(m_drives);
    m_drives->setCurrentIndex(best);
  }
  startListing();
}

void FilePane::chooseDrive(int index) {
  if (index >= 0 && index < m_drives->count())
    openDirectory(m_drives->itemText(index));
}

void FilePane::openIndex(const QModelIndex& index) {
  if (index.isValid())
    openDirectory(m_model->filePath(index));
}

void FilePane::keepFolderInView() {
  if (!m_keepFolderInView)
    return;
  const QModelIndex index = m_model->index(m_directory);
  if (index.isValid())
    showFolder(index);
}

void FilePane::showFolder(const QModelIndex& index) {
  // scrollTo puts a column wider than the view at its left edge, where a deep folder's label is
  // out of sight; sideways the label itself is brought into view instead.
  QScrollBar* bar = m_directories->horizontalScrollBar();
  const int offset = bar->value();
  m_directories->scrollTo(index);
  bar->setValue(offset);
  const QRect cell = m_directories->visualRect(index);
  const int viewWidth = m_directories->viewport()->width();
  const int labelWidth = std::min(m_directories->sizeHintForIndex(index).width(), viewWidth);
  if (cell.left() < 0)
    bar->setValue(offset + cell.left());
  else if (cell.left() + labelWidth > viewWidth)
    bar->setValue(offset + cell.left() + labelWidth - viewWidth);
}

bool FilePane::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::MouseButtonPress || type == QEvent::Wheel || type == QEvent::KeyPress)
    m_keepFolderInView = false;
  if (watched == m_directories && type == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
      openIndex(m_directories->currentIndex());
  }
  return QObject::eventFilter(watched, event);
}

void FilePane::stopWorker() {
  if (m_cancel)
    m_cancel->store(true);
  if (m_worker.joinable())
    m_worker.join();
  m_cancel.reset();
}

void FilePane::startListing() {
  stopWorker();
  const std::uint64_t generation = ++m_generation;
  m_files->clear();
  m_pending.clear();
  m_inserted = 0;
  m_listing = true;
  m_cancel = std::make_shared<std::atomic<bool>>(false);
  m_worker =
      std::thread([this, generation, cancel = m_cancel, folder = QFile::encodeName(m_directory)]() {
        QStringList names = listRegularFiles(folder, *cancel);
        if (cancel->load())
          return;
        // The destructor joins this thread, so the pane is alive while the result is posted; Qt
        // drops the call if the pane is gone by the time it would run.
        QMetaObject::invokeMethod(
            this,
            [this, generation, names = std::move(names)]() mutable {
              receiveListing(generation, std::move(names));
            },
            Qt::QueuedConnection);
      });
}

void FilePane::receiveListing(std::uint64_t generation, QStringList names) {
  if (generation != m_generation)
    return;
  m_pending = std::move(names);
  m_inserted = 0;
  insertChunk(generation);
}

void FilePane::insertChunk(std::uint64_t generation) {
  if (generation != m_generation)
    return;
  const qsizetype n = std::min(kChunkSize, m_pending.size() - m_inserted);
  m_files->addItems(m_pending.mid(m_inserted, n));
  m_inserted += n;
  if (m_inserted < m_pending.size()) {
    QTimer::singleShot(0, this, [this, generation] { insertChunk(generation); });
    return;
  }
  m_pending.clear();
  m_listing = false;
  emit listingFinished();
}

}  // namespace mirovane::tagging
