#include "app/hover_hint.h"

#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

namespace mirovane {

QString literalTipText(const QString& text) {
  if (!Qt::mightBeRichText(text))
    return text;
  return Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}

void giveHint(QWidget* widget, const QString& text, const QPoint& globalPos) {
  const QString tip = literalTipText(text);
  widget->setToolTip(tip);
  QToolTip::showText(globalPos, tip, widget);
}

}  // namespace mirovane
