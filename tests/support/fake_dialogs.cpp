/*
 * Calls append to one shared list before an answer is looked up, so the order across kinds is kept
 * and an unscripted question is recorded as well.
 */
#include "tests/support/fake_dialogs.h"

namespace mirovane::testing {

void FakeDialogs::notice(const QString& text) {
  requests.push_back({Kind::Notice, text});
}

bool FakeDialogs::confirm(const QString& text) {
  requests.push_back({Kind::Confirm, text});
  // front() on an empty deque is undefined, hence the test first. With answers {true}, the first
  // call gives true and the second false.
  if (confirmAnswers.empty())
    return false;
  bool answer = confirmAnswers.front();
  confirmAnswers.pop_front();
  return answer;
}

QString FakeDialogs::pickFolder(const QString& prompt) {
  requests.push_back({Kind::PickFolder, prompt});
  if (folderAnswers.empty())
    return {};
  QString answer = folderAnswers.front();
  folderAnswers.pop_front();
  return answer;
}

bool FakeDialogs::openInShell(const QString& path) {
  requests.push_back({Kind::OpenInShell, path});
  return shellAnswer;
}

QStringList FakeDialogs::texts(Kind kind) const {
  QStringList out;
  for (const auto& r : requests) {
    if (r.kind == kind)
      out << r.text;
  }
  return out;
}

}  // namespace mirovane::testing
