// Tag queries of the command-line search: terms combined with and, or, not and parentheses,
// where adjacent terms mean and. A term matches a tag string as the window's search does: a
// byte-for-byte substring starting at a character. Parsed queries are immutable and may be
// evaluated from several threads at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirovane::cli {

class Query {
 public:
  // Parses one token per argument: "and", "or", "not", "(" and ")" are operators, every other
  // argument is a term (GBK). A backslash before a token makes it a term as it is without the
  // backslash (\and is the tag "and", \\x the tag "\x"). not binds tighter than and, and tighter
  // than or. On a syntax error gives nullopt and *error (UTF-8, Chinese) says what is wrong.
  static std::optional<Query> parse(const std::vector<std::string>& tokens, std::string* error);

  bool matches(std::string_view tagString) const;
  // The same with another rule for whether a term is found in a tag string.
  using TermTest = std::function<bool(std::string_view tagString, std::string_view term)>;
  bool matches(std::string_view tagString, const TermTest& found) const;

  // The terms in the order they were given, each once.
  const std::vector<std::string>& terms() const { return m_terms; }

 private:
  struct Node;
  std::shared_ptr<const Node> m_root;
  std::vector<std::string> m_terms;
};

}  // namespace mirovane::cli
