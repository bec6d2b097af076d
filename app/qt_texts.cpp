/*
 * Supplies Chinese for Qt's own strings through two translators that stay installed while a
 * ChineseQtTexts object lives. Qt asks the most recently installed translator first, so a lookup
 * tries the small table here and falls through to the catalogue when the table has no match.
 */
#include "app/qt_texts.h"

#include <cstring>

#include <QCoreApplication>
#include <QLibraryInfo>

namespace mirovane {
namespace {

struct Text {
  const char* context;
  const char* source;
  const char* chinese;
};

// The type names of Qt's file icon provider, which its catalogue does not carry.
constexpr Text kMissing[] = {
    {"QAbstractFileIconProvider", "Drive", "驱动器"},
    {"QAbstractFileIconProvider", "Folder", "文件夹"},
    {"QAbstractFileIconProvider", "File", "文件"},
    {"QAbstractFileIconProvider", "%1 File", "%1 文件"},
    {"QAbstractFileIconProvider", "Shortcut", "快捷方式"},
    {"QAbstractFileIconProvider", "Alias", "替身"},
    {"QAbstractFileIconProvider", "Unknown", "未知"},
};

}  // namespace

QString MissingQtTexts::translate(const char* context, const char* sourceText, const char*,
                                  int) const {
  if (context == nullptr || sourceText == nullptr)
    return {};
  for (const Text& t : kMissing) {
    // Both strings must match exactly; "%1 File" is matched with its placeholder still in it, and
    // "%1 文件" keeps it for the caller to fill.
    if (std::strcmp(context, t.context) == 0 && std::strcmp(sourceText, t.source) == 0)
      return QString::fromUtf8(t.chinese);
  }
  // A null QString makes Qt ask the next translator; an empty but non-null one would count as the
  // translation.
  return {};
}

ChineseQtTexts::ChineseQtTexts() {
  m_catalogueLoaded = m_catalogue.load(QStringLiteral("qtbase_zh_CN"),
                                       QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  if (m_catalogueLoaded)
    QCoreApplication::installTranslator(&m_catalogue);
  // Installed last, so asked first: it answers only what the catalogue lacks.
  QCoreApplication::installTranslator(&m_missing);
}

ChineseQtTexts::~ChineseQtTexts() {
  QCoreApplication::removeTranslator(&m_missing);
  if (m_catalogueLoaded)
    QCoreApplication::removeTranslator(&m_catalogue);
}

}  // namespace mirovane
