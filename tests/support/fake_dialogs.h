// A scripted Dialogs for tests: records every request and answers from queues set up by the
// test; an unscripted confirm answers Cancel and an unscripted folder pick answers "".
#pragma once

#include <deque>
#include <vector>

#include <QString>
#include <QStringList>

#include "ui/dialogs.h"

namespace mirovane::testing {

class FakeDialogs final : public Dialogs {
 public:
  enum class Kind { Notice, Confirm, PickFolder, OpenInShell };
  struct Request {
    Kind kind;
    QString text;
  };

  void notice(const QString& text) override;
  bool confirm(const QString& text) override;
  QString pickFolder(const QString& prompt) override;
  bool openInShell(const QString& path) override;

  // Answers for the next confirmations / folder picks, oldest first.
  std::deque<bool> confirmAnswers;
  std::deque<QString> folderAnswers;
  bool shellAnswer = true;

  std::vector<Request> requests;

  // Texts of the requests of one kind, in order.
  QStringList texts(Kind kind) const;
  QStringList notices() const { return texts(Kind::Notice); }
  QStringList confirmations() const { return texts(Kind::Confirm); }
  QStringList opened() const { return texts(Kind::OpenInShell); }
};

}  // namespace mirovane::testing
