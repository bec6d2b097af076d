/*
 * Turns search tokens into a tree of Node objects and evaluates that tree against one tag string
 * at a time. Query::parse runs a Parser whose methods descend from parseOr to parseAtom, sharing a
 * position in the tokens, the caller's term list and the first error message. A null node means a
 * syntax error at each level, so a Query that parse hands out has a root, and both matches
 * overloads dereference it untested.
 */
#include "cli/query.h"

#include <algorithm>

#include "text/gbk.h"

namespace mirovane::cli {

// Not uses left alone, And and Or use both children. Nodes are const and shared, so copies of a
// Query share one tree.
struct Query::Node {
  enum class Kind { Term, Not, And, Or } kind;
  std::string term;  // Term only
  std::shared_ptr<const Node> left, right;

  // && and || short-circuit, so found may not run for some terms: in "a or b", b is not tested
  // once a is found.
  template <typename Found>
  bool matches(std::string_view tagString, const Found& found) const {
    switch (kind) {
      case Kind::Term:
        return found(tagString, term);
      case Kind::Not:
        return !left->matches(tagString, found);
      case Kind::And:
        return left->matches(tagString, found) && right->matches(tagString, found);
      case Kind::Or:
        return left->matches(tagString, found) || right->matches(tagString, found);
    }
    return false;
  }
};

namespace {

// Tokens are GBK; messages are UTF-8.
std::string shown(const std::string& token) {
  return text::gbkToUtf8(token).value_or(token);
}

// Recursive descent over the tokens:
//   or   := and { "or" and }
//   and  := not { ["and"] not }
//   not  := "not" not | atom
//   atom := TERM | "(" or ")"
class Parser {
 public:
  explicit Parser(const std::vector<std::string>& tokens) : m_tokens(tokens) {}

  // Query::Node is private, so this class cannot name it; Query::parse can, and passes it in as
  // NodeT.
  template <typename NodeT>
  std::shared_ptr<const NodeT> parseAll(std::vector<std::string>& terms, std::string* error) {
    m_terms = &terms;
    auto root = parseOr<NodeT>();
    // parseOr stops without an error at a ")" that no "(" opened, as in "a )". Only here, at the
    // top level, is that known to be a mistake.
    if (root && m_pos < m_tokens.size()) {
      fail(m_tokens[m_pos] == ")" ? "查询中的“)”没有对应的“(”"
                                  : "查询中多了“" + shown(m_tokens[m_pos]) + "”");
      root = nullptr;
    }
    if (!root && error)
      *error = m_error;
    return root;
  }

 private:
  bool atEnd() const { return m_pos >= m_tokens.size(); }
  bool peekIs(std::string_view word) const { return !atEnd() && m_tokens[m_pos] == word; }
  // "not", "(" and terms begin an operand. An escaped \and differs from the operator word and so
  // counts as a term.
  bool startsOperand() const { return !atEnd() && !peekIs("and") && !peekIs("or") && !peekIs(")"); }
  // The first message wins, so outer levels can return null without overwriting the cause.
  void fail(const std::string& message) {
    if (m_error.empty())
      m_error = message;
  }

  template <typename NodeT>
  std::shared_ptr<const NodeT> binary(typename NodeT::Kind kind, std::shared_ptr<const NodeT> l,
                                      std::shared_ptr<const NodeT> r) {
    auto node = std::make_shared<NodeT>();
    node->kind = kind;
    node->left = std::move(l);
    node->right = std::move(r);
    return node;
  }

  template <typename NodeT>
  std::shared_ptr<const NodeT> parseOr() {
    auto left = parseAnd<NodeT>();
    while (left && peekIs("or")) {
      ++m_pos;
      auto right = parseAnd<NodeT>();
      if (!right)
        return nullptr;
      // Grows to the left: "a or b or c" becomes (a or b) or c.
      left = binary<NodeT>(NodeT::Kind::Or, left, right);
    }
    return left;
  }

  template <typename NodeT>
  std::shared_ptr<const NodeT> parseAnd() {
    auto left = parseNot<NodeT>();
    // An operand directly after another is joined as if by and: "a b or c" gives (a and b) or c.
    while (left && (peekIs("and") || startsOperand())) {
      if (peekIs("and"))
        ++m_pos;
      auto right = parseNot<NodeT>();
      if (!right)
        return nullptr;
      left = binary<NodeT>(NodeT::Kind::And, left, right);
    }
    return left;
  }

  template <typename NodeT>
  std::shared_ptr<const NodeT> parseNot() {
    if (peekIs("not")) {
      ++m_pos;
      // Takes only the next operand, so "not a b" is (not a) and b; "not not a" nests.
      auto operand = parseNot<NodeT>();
      if (!operand)
        return nullptr;
      auto node = std::make_shared<NodeT>();
      node->kind = NodeT::Kind::Not;
      node->left = std::move(operand);
      return node;
    }
    return parseAtom<NodeT>();
  }

  template <typename NodeT>
  std::shared_ptr<const NodeT> parseAtom() {
    if (atEnd()) {
      // At position 0 there are no tokens at all; otherwise the token before the end exists and
      // can be named.
      fail(m_pos == 0 ? "查询为空" : "查询在“" + shown(m_tokens[m_pos - 1]) + "”之后缺少标签");
      return nullptr;
    }
    const std::string& token = m_tokens[m_pos];
    // Tested before the operators, so that an escaped one becomes a term. Just one backslash is
    // removed, and a lone backslash gives an empty term.
    if (!token.empty() && token[0] == '\\') {
      ++m_pos;
      return term<NodeT>(token.substr(1));
    }
    if (token == "(") {
      ++m_pos;
      auto inner = parseOr<NodeT>();
      if (!inner)
        return nullptr;
      if (!peekIs(")")) {
        fail("查询中的“(”没有对应的“)”");
        return nullptr;
      }
      ++m_pos;
      return inner;
    }
    if (token == ")" || token == "and" || token == "or") {
      fail("查询中“" + token + "”之前缺少标签");
      return nullptr;
    }
    ++m_pos;
    return term<NodeT>(token);
  }

  template <typename NodeT>
  std::shared_ptr<const NodeT> term(const std::string& text) {
    auto node = std::make_shared<NodeT>();
    node->kind = NodeT::Kind::Term;
    node->term = text;
    // Each occurrence gets its own node, but its text is listed once, at its first appearance.
    if (std::find(m_terms->begin(), m_terms->end(), text) == m_terms->end())
      m_terms->push_back(text);
    return node;
  }

  // A reference, so the tokens must outlive the parser.
  const std::vector<std::string>& m_tokens;
  std::size_t m_pos = 0;
  std::vector<std::string>* m_terms = nullptr;
  std::string m_error;
};

}  // namespace

std::optional<Query> Query::parse(const std::vector<std::string>& tokens, std::string* error) {
  Query query;
  Parser parser(tokens);
  query.m_root = parser.parseAll<Node>(query.m_terms, error);
  if (!query.m_root)
    return std::nullopt;
  return query;
}

bool Query::matches(std::string_view tagString) const {
  return m_root->matches(tagString, [](std::string_view tags, std::string_view term) {
    return text::containsAtCharStart(tags, term);
  });
}

bool Query::matches(std::string_view tagString, const TermTest& found) const {
  return m_root->matches(tagString, found);
}

}  // namespace mirovane::cli
