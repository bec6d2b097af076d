// Qt's own texts in the program's dialogs (the folder picker's labels, buttons, type names) in
// Chinese whatever the desktop's language: Qt's zh_CN catalogue, and before it the texts that
// catalogue lacks. User-interface thread only.
#pragma once

#include <QTranslator>

namespace mirovane {

// The texts Qt's zh_CN catalogue leaves out: the file type names the folder picker shows and
// reads to a screen reader ("Folder", "Drive", ...). Only these; every other text is passed on.
class MissingQtTexts final : public QTranslator {
 public:
  using QTranslator::QTranslator;
  QString translate(const char* context, const char* sourceText, const char* disambiguation,
                    int n) const override;
  bool isEmpty() const override { return false; }
};

// Installs both translators for its lifetime. REQUIRES: a QCoreApplication exists throughout.
class ChineseQtTexts {
 public:
  ChineseQtTexts();
  ~ChineseQtTexts();
  ChineseQtTexts(const ChineseQtTexts&) = delete;
  ChineseQtTexts& operator=(const ChineseQtTexts&) = delete;

  // Whether Qt's own catalogue was found and loaded.
  bool catalogueLoaded() const { return m_catalogueLoaded; }

 private:
  QTranslator m_catalogue;
  MissingQtTexts m_missing;
  bool m_catalogueLoaded = false;
};

}  // namespace mirovane
