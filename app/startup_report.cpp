#include "app/startup_report.h"

#include <set>

#include <QStringList>

namespace mirovane {

QString startupReason(StoreError error, const std::string& detail) {
  QString reason;
  switch (error) {
    case StoreError::NotATable:
      reason = QStringLiteral("文件不是本程序的数据表，或已损坏");
      break;
    case StoreError::Io:
      reason = QStringLiteral("文件读写失败");
      break;
    case StoreError::Busy:
      reason = QStringLiteral("文件正被其他程序占用");
      break;
    case StoreError::AlreadyOpen:
      reason = QStringLiteral("数据表已经打开");
      break;
    case StoreError::InvalidArgument:
      reason = QStringLiteral("字段描述无效");
      break;
    case StoreError::None:
    case StoreError::NoCurrentTable:
    case StoreError::NoRecord:
      reason = QStringLiteral("未知错误");
      break;
  }
  if (!detail.empty())
    reason += QStringLiteral("（") + QString::fromStdString(detail) + QStringLiteral("）");
  return reason;
}

QString startupProblemsText(const std::vector<StartupProblem>& problems) {
  QStringList lines;
  std::set<std::string> named;
  for (const StartupProblem& p : problems) {
    if (!named.insert(p.file).second)
      continue;
    const QString what =
        p.creating ? QStringLiteral("无法创建数据表文件 ") : QStringLiteral("无法打开数据表文件 ");
    lines << what + QString::fromStdString(p.file) + QStringLiteral("：") +
                 startupReason(p.error, p.detail);
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace mirovane
