// tree: the tag tree, shown, and edited from the shell (add, rename, move, delete, merge); a
// rename or merge also rewrites the stored tag strings that hold the tag.

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "cli/command_steps.h"
#include "cli/commands.h"
#include "cli/data_dir.h"
#include "cli/output.h"
#include "cli/paths.h"
#include "cli/server_library.h"
#include "cli/tag_edit.h"
#include "library/file_tag_records.h"
#include "library/schema.h"
#include "pgstore/pg_table_store.h"
#include "text/gbk.h"

namespace mirovane::cli {
namespace {

// A tag's text for the indented listing: quoted when leading or trailing spaces (or a quote
// of its own) would otherwise read as indentation or be lost.
std::string listedText(const std::string& gbk) {
  const std::string shown = shownText(gbk);
  if (shown.empty() || shown.front() == ' ' || shown.back() == ' ' || shown.front() == '"')
    return jsonString(shown);
  return shownName(shown, stdoutIsTerminal());
}

int showTree(const Invocation& inv) {
  const auto tree = tagTree(inv);
  if (!tree)
    return kUsageOrTable;
  Out out(stdout);
  if (inv.json) {
    out << "[";
    for (std::size_t k = 0; k < tree->size(); ++k) {
      const TagEntry& tag = (*tree)[k];
      out << (k ? ",\n " : "\n ") << "{\"index\":" << static_cast<long long>(k)
          << ",\"parent\":" << static_cast<long long>(tag.parent)
          << ",\"depth\":" << static_cast<long long>(tag.depth)
          << ",\"text\":" << jsonString(shownText(tag.text)) << "}";
    }
    out << (tree->empty() ? "]\n" : "\n]\n");
  } else if (inv.flags.count("-0")) {
    for (const TagEntry& tag : *tree)
      out << shownText(tag.text) << '\0';
  } else {
    for (const TagEntry& tag : *tree)
      out << std::string(static_cast<std::size_t>(tag.depth) * 2, ' ') << listedText(tag.text)
          << '\n';
  }
  return finish(out) ? kOk : kUsageOrTable;
}

// The tree as nodes with children, for editing; flattened back into tag index order.
class EditableTree {
 public:
  explicit EditableTree(const std::vector<TagEntry>& tree) {
    for (const TagEntry& entry : tree) {
      m_nodes.push_back({entry.text, entry.parent, {}, true});
      childrenOf(entry.parent).push_back(static_cast<int>(m_nodes.size()) - 1);
    }
  }

  int add(int parent, std::string text) {
    m_nodes.push_back({std::move(text), parent, {}, true});
    const int node = static_cast<int>(m_nodes.size()) - 1;
    childrenOf(parent).push_back(node);
    return node;
  }
  // The first child of parent (-1: top level) with this text; -1 when none.
  int child(int parent, std::string_view text) {
    for (int c : childrenOf(parent)) {
      if (m_nodes[static_cast<std::size_t>(c)].text == text)
        return c;
    }
    return -1;
  }
  void rename(int node, std::string text) { m_nodes[static_cast<std::size_t>(node)].text = text; }
  bool within(int node, int ancestor) const {
    for (int k = node; k >= 0; k = m_nodes[static_cast<std::size_t>(k)].parent) {
      if (k == ancestor)
        return true;
    }
    return false;
  }
  void move(int node, int parent) {
    detach(node);
    m_nodes[static_cast<std::size_t>(node)].parent = parent;
    childrenOf(parent).push_back(node);
  }
  void remove(int node) { detach(node); }
  // node's children become the last children of into; node goes.
  void merge(int node, int into) {
    const std::vector<int> moving = m_nodes[static_cast<std::size_t>(node)].children;
    for (int c : moving)
      move(c, into);
    detach(node);
  }

  // (父ID, 本ID, 标签内容) per tag in tag index order, as the window saves its tree.
  std::vector<TagEntry> flattened() const {
    std::vector<TagEntry> out;
    std::function<void(int, int, int)> walk = [&](int node, int parentIndex, int depth) {
      out.push_back({parentIndex, depth, m_nodes[static_cast<std::size_t>(node)].text});
      const int own = static_cast<int>(out.size()) - 1;
      for (int c : m_nodes[static_cast<std::size_t>(node)].children)
        walk(c, own, depth + 1);
    };
    for (int root : m_roots)
      walk(root, -1, 0);
    return out;
  }

 private:
  struct Node {
    std::string text;
    int parent;
    std::vector<int> children;
    bool alive;
  };
  std::vector<int>& childrenOf(int parent) {
    return parent < 0 ? m_roots : m_nodes[static_cast<std::size_t>(parent)].children;
  }
  void detach(int node) {
    std::vector<int>& siblings = childrenOf(m_nodes[static_cast<std::size_t>(node)].parent);
    siblings.erase(std::find(siblings.begin(), siblings.end(), node));
  }

  std::vector<Node> m_nodes;
  std::vector<int> m_roots;
};

// Rewrites the tag table with the tree, in one transaction of the tag table alone.
bool saveTree(const Invocation& inv, const std::vector<TagEntry>& tree) {
  auto store = makeSqliteTableStore();
  if (!store->openTable(tagTableFile(inv.dataDir)) || !store->selectTable(schema::kTagTable)) {
    complain(storeFailure(*store, "无法打开标签库"));
    return false;
  }
  bool ok = store->beginBatch() && store->clearTable();
  for (std::size_t k = 0; ok && k < tree.size(); ++k) {
    const FieldValue values[] = {std::int32_t{tree[k].parent}, static_cast<std::int32_t>(k),
                                 tree[k].text};
    ok = store->addRecord(values);
  }
  if (!endBatch(*store, ok)) {
    complain(storeFailure(*store, "写入标签库失败，标签树未更改"));
    return false;
  }
  return true;
}

// A new tag text from an argument: GBK, not empty, fits 标签内容 whole.
std::optional<std::string> newTagText(const std::string& utf8) {
  const auto gbk = toGbk({utf8});
  if (!gbk)
    return std::nullopt;
  const std::string& text = gbk->front();
  if (text.empty()) {
    complain("标签不能为空");
    return std::nullopt;
  }
  if (text.size() > static_cast<std::size_t>(schema::kTagTextWidth)) {
    complain("标签“" + named(utf8) + "”超过" + std::to_string(schema::kTagTextWidth) +
             "字节，无法完整存入标签库");
    return std::nullopt;
  }
  return text;
}

// A tag of the tree named by an argument; -1 after a message.
int namedTag(const std::vector<TagEntry>& tree, const std::string& utf8) {
  const auto gbk = toGbk({utf8});
  if (!gbk)
    return -1;
  const TagLookup found = findTag(tree, gbk->front());
  if (found.index < 0)
    complain(
        "“" + named(utf8) + "”" +
        (found.ambiguous ? "在标签树中有多个，请写出它的路径（如 父/子）" : "不是标签树中的标签"));
  return found.index;
}

// The rewrite of rewriteTagStrings done through a store (a server library), in one batch of its
// file-tag table: the same records, texts and examples.
file_tag_records::Rewrite rewriteThroughStore(
    TableStore& store, std::string_view mustContain,
    const std::function<std::optional<std::string>(std::string_view)>& rewrite, bool dryRun,
    std::int64_t* tooLong) {
  constexpr std::size_t kExamples = 5;
  file_tag_records::Rewrite result;
  const auto failed = [&] {
    result.error = store.lastError();
    result.detail = store.lastErrorDetail();
    return result;
  };
  if (!store.selectTable(schema::kFileTagTable))
    return failed();
  const auto hits = store.scanTexts(
      std::string_view(schema::kTagsField),
      [&](std::string_view tags) { return tags.find(mustContain) != std::string_view::npos; },
      std::string_view(schema::kTagsField));
  if (!hits)
    return failed();
  bool ok = dryRun || store.beginBatch();
  for (std::size_t k = 0; ok && k < hits->size(); ++k) {
    const ScanHit& hit = (*hits)[k];
    const std::optional<std::string> after = rewrite(hit.text);
    if (!after || *after == hit.text)
      continue;
    if (!file_tag_records::fitsTags(*after)) {
      if (tooLong)
        ++*tooLong;
      continue;
    }
    if (!dryRun)
      ok = store.goToRecordKey(hit.key) && store.writeField(schema::kTagsField, *after);
    ++result.changed;
    if (result.examples.size() < kExamples)
      result.examples.emplace_back(hit.text, *after);
  }
  if (!dryRun && !endBatch(store, ok)) {
    failed();
    result.changed = 0;
    result.examples.clear();
  }
  return result;
}

// Rewrites every tag string holding the tag `fromText` (as a whole tag) to hold `toText`; the
// strings are read by `tree`, the tree they were written under. A server library's are
// rewritten through `server`, a data folder's in its table file. False after a message.
bool rewriteStrings(const Invocation& inv, TableStore* server, const std::vector<TagEntry>& tree,
                    const std::string& fromText, const std::string& toText, bool dryRun) {
  const bool repeated = std::count_if(tree.begin(), tree.end(),
                                      [&](const TagEntry& e) { return e.text == fromText; }) > 1;
  if (repeated) {
    // A string names a tag only by its text: which of the two a file had cannot be told.
    complain("标签树中另有标签的文字也是“" + shownText(fromText) + "”，标签串未改写。");
    return true;
  }
  std::int64_t tooLong = 0;
  const TagStringReader reader(tree);
  const auto rewrite = [&](std::string_view before) {
    return renamedTagString(reader, before, fromText, toText);
  };
  const file_tag_records::Rewrite result =
      server ? rewriteThroughStore(*server, fromText + "+", rewrite, dryRun, &tooLong)
             : file_tag_records::rewriteTagStrings(fileTagTableFile(inv.dataDir), fromText + "+",
                                                   rewrite, dryRun, &tooLong);
  if (!result.ok()) {
    complain(errorText("改写文件标签库中的标签串失败，未做任何改动", result.error, result.detail));
    return false;
  }
  Out out(stdout);
  for (const auto& [before, after] : result.examples)
    out << shownText(before) << " -> " << shownText(after) << '\n';
  if (!finish(out))
    return false;
  complain(std::string(dryRun ? "将改写" : "已改写") + std::to_string(result.changed) +
           "条记录的标签串");
  if (tooLong > 0)
    complain(std::to_string(tooLong) + "条记录改写后将超过" + std::to_string(schema::kTagsWidth) +
             "字节，未改写");
  return true;
}

// What an edit of the tree leaves to store: the new tree and, for a rename or merge, the tag
// strings to rewrite (from, to, as read by the tree the edit started from).
struct TreeEdit {
  std::vector<TagEntry> tree;
  std::optional<std::pair<std::string, std::string>> rewrite;
  std::string done;
};

// Applies the edit the arguments name to `tree`. An exit status when the command ends here
// (a usage error, or nothing to do), otherwise nullopt with *plan filled.
std::optional<int> planEdit(const Invocation& inv, const std::vector<TagEntry>& treeIn,
                            TreeEdit* plan) {
  const std::vector<TagEntry>* tree = &treeIn;
  const std::string& verb = inv.args[0];
  const std::vector<std::string> rest(inv.args.begin() + 1, inv.args.end());
  const auto need = [&](std::size_t n, const char* form) {
    if (rest.size() == n)
      return true;
    complain(std::string("用法：mirovane-cli tree ") + form);
    return false;
  };
  EditableTree edit(*tree);
  std::string& done = plan->done;
  if (verb == "add") {
    if (!need(1, "add 路径"))
      return kUsageOrTable;
    int parent = -1;
    bool made = false;
    std::string_view path = rest[0];
    while (!path.empty()) {
      const std::size_t slash = path.find('/');
      const auto text = newTagText(std::string(path.substr(0, slash)));
      if (!text)
        return kUsageOrTable;
      const int existing = edit.child(parent, *text);
      parent = existing >= 0 ? existing : edit.add(parent, *text);
      made = made || existing < 0;
      path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    if (!made)
      return closing("标签已存在：" + named(rest[0]), kOk);
    done = "已添加标签：" + named(rest[0]);
  } else if (verb == "rename") {
    if (!need(2, "rename [-n] 标签 新名称"))
      return kUsageOrTable;
    const int tag = namedTag(*tree, rest[0]);
    const auto text = tag >= 0 ? newTagText(rest[1]) : std::nullopt;
    if (!text)
      return kUsageOrTable;
    const std::string old = (*tree)[static_cast<std::size_t>(tag)].text;
    plan->rewrite = {old, *text};
    edit.rename(tag, *text);
    done = "已将标签“" + shownText(old) + "”改名为“" + named(rest[1]) + "”";
  } else if (verb == "move") {
    if (!need(2, "move 标签 上级标签|/"))
      return kUsageOrTable;
    const int tag = namedTag(*tree, rest[0]);
    const int parent = tag < 0 ? -1 : rest[1] == "/" ? -1 : namedTag(*tree, rest[1]);
    if (tag < 0 || (parent < 0 && rest[1] != "/"))
      return kUsageOrTable;
    if (parent >= 0 && edit.within(parent, tag)) {
      complain("不能把标签移到它自己或它的下级标签之下");
      return kUsageOrTable;
    }
    edit.move(tag, parent);
    done = "已移动标签：" + named(rest[0]);
  } else if (verb == "delete") {
    if (!need(1, "delete 标签"))
      return kUsageOrTable;
    const int tag = namedTag(*tree, rest[0]);
    if (tag < 0)
      return kUsageOrTable;
    edit.remove(tag);
    done = "已删除标签及其下级标签：" + named(rest[0]);
  } else if (verb == "merge") {
    if (!need(2, "merge [-n] 标签 目标标签"))
      return kUsageOrTable;
    const int from = namedTag(*tree, rest[0]);
    const int into = from < 0 ? -1 : namedTag(*tree, rest[1]);
    if (from < 0 || into < 0)
      return kUsageOrTable;
    if (edit.within(into, from)) {
      complain("不能把标签并入它自己或它的下级标签");
      return kUsageOrTable;
    }
    plan->rewrite = {(*tree)[static_cast<std::size_t>(from)].text,
                     (*tree)[static_cast<std::size_t>(into)].text};
    edit.merge(from, into);
    done = "已将标签“" + named(rest[0]) + "”并入“" + named(rest[1]) + "”";
  } else {
    complain("tree 没有子命令 " + named(verb) + "（add、rename、move、delete、merge）");
    return kUsageOrTable;
  }
  plan->tree = edit.flattened();
  return std::nullopt;
}

int editLocalTree(const Invocation& inv) {
  const bool dryRun = inv.flags.count("-n") > 0;
  const auto tree = tagTree(inv);
  if (!tree)
    return kUsageOrTable;
  TreeEdit plan;
  if (const auto ended = planEdit(inv, *tree, &plan))
    return *ended;
  if (plan.rewrite &&
      !rewriteStrings(inv, nullptr, *tree, plan.rewrite->first, plan.rewrite->second, dryRun))
    return kUsageOrTable;
  if (dryRun)
    return kOk;
  if (!saveTree(inv, plan.tree)) {
    // The strings are another table's and were committed first; the same command run again
    // finds none left to rewrite and saves the tree.
    if (plan.rewrite)
      complain("标签串已改写，但标签树未更改；再运行一次同一命令即可完成。");
    return kUsageOrTable;
  }
  return closing(plan.done, kOk);
}

// The tree of a server library and the change counter it was read at.
std::optional<std::vector<TagEntry>> readServerTree(pgstore::PgTableStore& store,
                                                    std::int64_t* version) {
  if (!store.selectTable(schema::kTagTable) || !store.goToFirstRecord())
    return std::nullopt;
  *version = store.tableVersion(schema::kTagTable);
  std::vector<TagRecord> records;
  for (std::int64_t i = 0, n = store.recordCount(); i < n; ++i, store.skip())
    records.push_back({store.readInt(1), store.readText(3)});
  return buildTagTree(records);
}

// On a server library another member may save the tree meanwhile: the save is made only on
// the tree it was planned on, and when that changed the edit is planned again on the current
// tree, a few times. The strings are rewritten once, before the first save (as for a data
// folder), so a rerun after a failure finds none left.
int editServerTree(const Invocation& inv) {
  constexpr int kAttempts = 5;
  const bool dryRun = inv.flags.count("-n") > 0;
  auto opened = openServerStore(inv);
  auto* store = dynamic_cast<pgstore::PgTableStore*>(opened.get());
  if (!store)
    return kUsageOrTable;
  bool rewritten = false;
  std::minstd_rand jitter(std::random_device{}());
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::int64_t version = -1;
    const auto tree = readServerTree(*store, &version);
    if (!tree) {
      complain(storeFailure(*store, "无法读取服务器上的标签库"));
      return kUsageOrTable;
    }
    TreeEdit plan;
    if (const auto ended = planEdit(inv, *tree, &plan))
      return *ended;
    if (plan.rewrite && !rewritten) {
      if (!rewriteStrings(inv, store, *tree, plan.rewrite->first, plan.rewrite->second, dryRun))
        return kUsageOrTable;
      rewritten = true;
    }
    if (dryRun)
      return kOk;
    store->selectTable(schema::kTagTable);
    bool ok = store->beginBatchIfUnchanged(version) && store->clearTable();
    for (std::size_t k = 0; ok && k < plan.tree.size(); ++k) {
      const FieldValue values[] = {std::int32_t{plan.tree[k].parent}, static_cast<std::int32_t>(k),
                                   plan.tree[k].text};
      ok = store->addRecord(values);
    }
    if (ok && store->commitBatch())
      return closing(plan.done, kOk);
    if (ok)
      store->rollbackBatch();
    if (store->lastError() != StoreError::Conflict) {
      complain(storeFailure(*store, "写入标签库失败，标签树未更改"));
      if (plan.rewrite)
        complain("标签串已改写，但标签树未更改；再运行一次同一命令即可完成。");
      return kUsageOrTable;
    }
    complain("标签树刚被其他成员改动，已在当前的标签树上重做这一修改");
    // Members that met each other here would meet again at once: each waits a while of its
    // own, longer after each meeting, over a span wide enough that six members editing at once
    // rarely meet five times in a row.
    std::uniform_int_distribution<int> wait(10, 80 << attempt);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait(jitter)));
  }
  complain("标签树在" + std::to_string(kAttempts) +
           "次尝试中都被其他成员同时改动，未更改；请稍后再试。");
  return kUsageOrTable;
}

int editTree(const Invocation& inv) {
  return onServer(inv) ? editServerTree(inv) : editLocalTree(inv);
}

}  // namespace

int runTree(const Invocation& inv) {
  if (inv.args.empty())
    return showTree(inv);
  if (inv.json) {
    complain("tree 的子命令没有 --json 输出");
    return kUsageOrTable;
  }
  return editTree(inv);
}

}  // namespace mirovane::cli
