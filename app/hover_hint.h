// Hover hints: one shared tip (QToolTip) shown next to the pointer, its text always shown
// literally. User-interface thread only.
#pragma once

#include <QPoint>
#include <QString>

class QWidget;

namespace mirovane {

// The tip text that makes the tool tip show text character for character: Qt renders a text
// that looks like markup as HTML, so such a text is escaped (and kept unwrapped).
QString literalTipText(const QString& text);

// Makes text the widget's hint (its tool tip, shown whenever the pointer rests on it) and shows
// the shared tip with it now at globalPos.
void giveHint(QWidget* widget, const QString& text, const QPoint& globalPos);

}  // namespace mirovane
