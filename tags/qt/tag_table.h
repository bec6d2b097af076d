// The tag tree's mirror in the tag table: loading the tree from the table at start-up and after
// an import, and rewriting the table from the tree in one transaction. 标签内容 is
// schema::kTagTextWidth bytes wide; texts are cut to it at whole characters when stored.
// User-interface thread only, like the tree.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mirovane {

class TableStore;
class TagTree;

// Loads the tree from the tag table: records in table order, each under its 父ID, every tag
// with children expanded; whatever the tree held before is gone. Does nothing when the tag
// table is not open.
void loadTagTree(TagTree& tree, TableStore& store);
// The same; progress(done, total) is called before the first record and then every few
// thousand records (done a multiple of 4096), and may let events run: the view shows the
// tree once it is whole. When progress answers false the load ends there, the tree holding
// the tags read so far (the window is closing).
void loadTagTree(TagTree& tree, TableStore& store,
                 const std::function<bool(std::int64_t done, std::int64_t total)>& progress);
// Rewrites the tag table from the tree in one transaction. False (table unchanged) on failure.
bool saveTagTree(const TagTree& tree, TableStore& store);
// The same; on failure *reason (when given) says why, in Chinese UTF-8, for a message.
bool saveTagTree(const TagTree& tree, TableStore& store, std::string* reason);
// A rename's table work in one transaction: the tree is saved as it stands, then the record
// whose 本ID is recordId gets gbkText (cut at whole characters). Nothing is written when no
// record has that 本ID. False (table unchanged) on failure, *reason as above.
bool saveTagTreeRenaming(const TagTree& tree, TableStore& store, int recordId,
                         std::string_view gbkText, std::string* reason);

}  // namespace mirovane
