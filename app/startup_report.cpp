/*
 * Turns the problems reported at start-up into notice text, one line for each distinct file, in
 * the order reported.
 */
#include "app/startup_report.h"

#include <set>

#include <QStringList>

#include "messages/store_messages.h"

namespace mirovane {

QString startupProblemsText(const std::vector<StartupProblem>& problems) {
  QStringList lines;
  std::set<std::string> named;
  for (const StartupProblem& p : problems) {
    // insert().second is false for a file already listed, so its later problems are skipped.
    if (!named.insert(p.file).second)
      continue;
    const bool opened =
        p.reason == StartupReason::ReadOnly || p.reason == StartupReason::ReadOnlyFolder;
    // The order matters: p.creating picks the wording only when the reason is neither an unsettled
    // move nor a read-only one.
    const QString what = p.reason == StartupReason::UnsettledMove
                             ? QStringLiteral("未处理的移动记录 ")
                         : opened     ? QStringLiteral("数据表文件 ")
                         : p.creating ? QStringLiteral("无法创建数据表文件 ")
                                      : QStringLiteral("无法打开数据表文件 ");
    lines << what + QString::fromStdString(p.file) + QStringLiteral("：") +
                 QString::fromStdString(startupReasonText(p));
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace mirovane
