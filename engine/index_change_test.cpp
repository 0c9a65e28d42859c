/*
 * Checks index_apply_changes by comparing its result with an index built from scratch out of the
 * same rows. The random test plays each change on a map of rows and puts it in a batch, applies
 * the batch to the index of the round before, and compares the outcome field by field with a fresh
 * index of the map. The other tests fix single rules by hand: what a move carries along, which
 * changes do nothing, what removing a base leaves, and how a batch meets an index whose orders are
 * still to come.
 */
#include "engine/index_change.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "engine/index_build.h"
#include "platform/path_form.h"
#include "tests/support/test_index.h"

namespace {

const std::u16string kBase = u"/b";

// The tree as the file system would hold it: path below the base -> row.
using Tree = std::map<std::u16string, TestRow>;

// Drops the map key, so row.path must equal it; whoever renames a row has to change both.
std::vector<TestRow> rows_of(const Tree& tree) {
  std::vector<TestRow> rows;
  for (const auto& [path, row] : tree) rows.push_back(row);
  return rows;
}

// A folder gets kNoValue as its size whatever its row holds, as EntryStat asks.
EntryStat stat_of(const TestRow& row) {
  EntryStat s;
  bool folder = (row.attributes & kAttrFolder) != 0;
  s.size = folder ? kNoValue : row.size;
  s.created = row.created;
  s.modified = row.modified;
  s.accessed = row.accessed;
  s.changed = row.changed;
  s.attributes = row.attributes;
  return s;
}

// Every field of every entry, and the ready orders with their ties.
void expect_same_index(const Index& got, const Index& want) {
  // The loop below indexes got by want's count, so a shorter got must stop here. The ASSERT leaves
  // only this function; a caller that goes on has to check for itself.
  ASSERT_EQ(got.count, want.count);
  for (uint32_t i = 0; i < want.count; ++i) {
    SCOPED_TRACE(utf8(full_path_of(want, i)));
    // Fatal, because once the entries stand in different places every later comparison would only
    // repeat that.
    ASSERT_EQ(full_path_of(got, i), full_path_of(want, i));
    EXPECT_EQ(index_folded_name(got, i), index_folded_name(want, i));
    // Parents are compared as entry numbers, which works only because both indexes must place
    // their entries alike. Run counts and run dates are not compared here.
    uint32_t gp = got.parent[i], wp = want.parent[i];
    EXPECT_EQ(gp, wp);
    EXPECT_EQ(got.size[i], want.size[i]);
    EXPECT_EQ(got.date_created[i], want.date_created[i]);
    EXPECT_EQ(got.date_modified[i], want.date_modified[i]);
    EXPECT_EQ(got.date_accessed[i], want.date_accessed[i]);
    EXPECT_EQ(got.date_changed[i], want.date_changed[i]);
    EXPECT_EQ(got.attributes[i], want.attributes[i]);
    EXPECT_EQ(got.file_list[i], want.file_list[i]);
  }
  EXPECT_EQ(got.name_order, want.name_order);
  EXPECT_EQ(got.size_order, want.size_order);
  EXPECT_EQ(got.date_modified_order, want.date_modified_order);
  EXPECT_EQ(got.name_order_ties, want.name_order_ties);
  EXPECT_EQ(got.size_order_ties, want.size_order_ties);
  EXPECT_EQ(got.date_modified_order_ties, want.date_modified_order_ties);
}

// path is relative to the base and must not be empty: "d/f" becomes "/b/d/f".
IndexChange upsert(const std::u16string& path, const TestRow& row) {
  IndexChange c;
  c.kind = ChangeKind::kUpsert;
  c.path = kBase + u"/" + path;
  c.stat = stat_of(row);
  return c;
}

// Seeded random batches of every kind of change, played on a model tree and
// on the index; after each batch the index equals one built afresh from the
// model.
TEST(IndexChange, RandomBatchesMatchAFreshIndex) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    // n must not be 0, since it is the divisor.
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    // Two pairs differ only in case. The map compares names exactly, so "b" and "B" can stand in
    // one folder as two entries.
    const std::u16string names[] = {u"a", u"B", u"b", u"c.txt", u"C.TXT", u"d d", u"e-1", u"\u00e9t\u00e9", u"a b"};
    Tree tree;
    auto random_row = [&](const std::u16string& path, bool folder) {
      TestRow row;
      row.path = path;
      row.attributes = folder ? kAttrFolder : (pick(4) == 0 ? kAttrReadOnly : kAttrNormal);
      // Few distinct values on purpose: sizes are 0 to 400 in steps of 100 and modified dates 1000
      // to 1005, so equal keys are frequent and the ties of the orders get tested.
      row.size = folder ? kNoValue : pick(5) * 100;
      row.modified = 1000 + pick(6);
      row.created = pick(3) == 0 ? kNoValue : 500 + pick(3);
      row.accessed = 2000 + pick(1000);
      row.changed = 3000 + pick(1000);
      return row;
    };
    auto folders = [&]() {
      // The empty path stands for the base, so the list is never empty and pick can draw from it.
      std::vector<std::u16string> out{u""};
      for (const auto& [path, row] : tree)
        if (row.attributes & kAttrFolder) out.push_back(path);
      return out;
    };
    auto join = [](const std::u16string& folder, const std::u16string& name) {
      return folder.empty() ? name : folder + u"/" + name;
    };
    auto below = [](const std::u16string& path, const std::u16string& folder) {
      return path != folder && path_at_or_below(path, folder);
    };
    // Walks the whole map because a subtree need not be contiguous in it: a space sorts before a
    // slash, so "a b" lies between "a" and "a/c.txt". Stopping at the first path outside would
    // leave entries behind.
    auto erase_subtree = [&](const std::u16string& path) {
      for (auto it = tree.begin(); it != tree.end();) {
        if (it->first == path || below(it->first, path)) it = tree.erase(it);
        else ++it;
      }
    };
    IndexPtr index = test_index(kBase, {});
    for (int round = 0; round < 120; ++round) {
      std::vector<IndexChange> batch;
      int changes = 1 + static_cast<int>(pick(12));
      for (int k = 0; k < changes; ++k) {
        // Taken anew for each change, since earlier ones in the same batch may have added, moved
        // or removed folders.
        std::vector<std::u16string> all_folders = folders();
        // Of ten values, 0 to 3 create or change, 4 and 5 remove, 6 to 8 move and 9 rereads. An
        // empty tree forces the first case, as there is no victim to pick.
        int what = static_cast<int>(pick(10));
        if (what < 4 || tree.empty()) {  // create a file or folder, or change one
          std::u16string path = join(all_folders[pick(all_folders.size())], names[pick(std::size(names))]);
          bool folder = pick(3) == 0;
          auto there = tree.find(path);
          // An entry that turns from folder to file loses what it held; a folder written again as
          // a folder keeps it.
          if (there != tree.end() && ((there->second.attributes & kAttrFolder) != 0) != folder) erase_subtree(path);
          tree[path] = random_row(path, folder);
          batch.push_back(upsert(path, tree[path]));
          continue;
        }
        auto victim = std::next(tree.begin(), static_cast<long>(pick(tree.size())));
        // A copy, because erasing the victim destroys the key it came from.
        std::u16string path = victim->first;
        if (what < 6) {  // remove, with what it holds
          erase_subtree(path);
          IndexChange c;
          c.kind = ChangeKind::kRemove;
          c.path = kBase + u"/" + path;
          batch.push_back(std::move(c));
        } else if (what < 9) {  // move, over whatever is at the target
          std::u16string folder = all_folders[pick(all_folders.size())];
          std::u16string to = join(folder, names[pick(std::size(names))]);
          // Skips a move onto itself, into its own subtree, or onto a folder that holds it, such
          // as "a/b" to "a". The batch may thus end up shorter, even empty.
          if (to == path || folder == path || below(folder, path) || below(path, to)) continue;
          Tree moved;
          for (const auto& [p, row] : tree)
            if (p == path || below(p, path)) {
              TestRow r = row;
              // Moving "a" to "d d/b" turns "a/c.txt" into "d d/b/c.txt"; for the moved entry
              // itself the rest is empty.
              r.path = to + p.substr(path.size());
              moved[r.path] = r;
            }
          erase_subtree(path);
          // The target must be cleared before the insert, which does not overwrite keys already
          // there.
          erase_subtree(to);
          tree.insert(moved.begin(), moved.end());
          IndexChange c;
          c.kind = ChangeKind::kMove;
          c.path = kBase + u"/" + path;
          c.to = kBase + u"/" + to;
          batch.push_back(std::move(c));
        } else {  // change the tree unseen below a folder, then read it again
          std::u16string folder = all_folders[pick(all_folders.size())];
          // The new dates get no upsert, so only the reread can bring them. The folder's own row
          // stays as it is, because contents holds just what is below it.
          for (auto it = tree.begin(); it != tree.end(); ++it)
            if (below(it->first, folder) || folder.empty()) it->second.modified += pick(2);
          std::u16string fresh_name = join(folder, u"new" + std::u16string(1, u'0' + pick(3)));
          erase_subtree(fresh_name);
          tree[fresh_name] = random_row(fresh_name, false);
          Tree inside;
          for (const auto& [p, row] : tree)
            if (folder.empty() || below(p, folder)) {
              TestRow r = row;
              // Rows of a part are relative to its base: with folder "a", "a/c.txt" becomes
              // "c.txt", the 1 skipping the slash.
              r.path = folder.empty() ? p : p.substr(folder.size() + 1);
              inside[r.path] = r;
            }
          IndexChange c;
          c.kind = ChangeKind::kReread;
          c.path = folder.empty() ? kBase : kBase + u"/" + folder;
          c.contents = test_part(c.path, rows_of(inside));
          batch.push_back(std::move(c));
        }
      }
      // The result is the input of the next round, so changes also pile up on an index that was
      // itself made by changes.
      index = index_apply_changes(*index, std::move(batch));
      SCOPED_TRACE(round);
      expect_same_index(*index, *test_index(kBase, rows_of(tree)));
      // Without this the rounds would go on from an index already known to be wrong.
      if (HasFatalFailure()) return;
    }
  }
}

TEST(IndexChange, MovedEntriesKeepRunCountsAndUnknownPlacesChangeNothing) {
  TestRow dir{u"d", kAttrFolder};
  TestRow file{u"d/f.txt"};
  TestRow other{u"g.txt"};
  IndexPtr index = test_index(kBase, {dir, file, other});
  std::vector<uint32_t> found;
  index_find_full_path(*index, u"/b/d/f.txt", &found);
  ASSERT_EQ(found.size(), 1u);
  // Set on the old index directly and checked by hand after the move, as expect_same_index leaves
  // them out.
  index->run_count[found[0]].store(7);
  index->date_run[found[0]].store(99);

  std::vector<IndexChange> batch(4);
  batch[0].kind = ChangeKind::kMove;  // the folder, and the file with it
  batch[0].path = u"/b/d";
  batch[0].to = u"/b/e";
  batch[1].kind = ChangeKind::kUpsert;  // below no indexed folder
  batch[1].path = u"/elsewhere/x";
  batch[2].kind = ChangeKind::kMove;  // from nowhere
  batch[2].path = u"/b/none";
  batch[2].to = u"/b/other";
  batch[3].kind = ChangeKind::kRemove;
  batch[3].path = u"/b/missing";
  IndexPtr moved = index_apply_changes(*index, std::move(batch));
  index_find_full_path(*moved, u"/b/e/f.txt", &found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(index_run_count(*moved, found[0]), 7u);
  EXPECT_EQ(index_date_run(*moved, found[0]), 99u);
  // dir and file now name the new places, so the last check spells out the old rows again.
  file.path = u"e/f.txt";
  dir.path = u"e";
  expect_same_index(*moved, *test_index(kBase, {dir, file, other}));
  // The old index is left as it was, for the queries still on it.
  expect_same_index(*index, *test_index(kBase, {TestRow{u"d", kAttrFolder}, TestRow{u"d/f.txt"}, other}));
}

TEST(IndexChange, RemovingABaseEmptiesItAndFileListEntriesStay) {
  std::vector<Index> parts;
  // The last argument is the file list number that the surviving entry must still show at the end.
  parts.push_back(test_part(u"/lists", {TestRow{u"kept.txt"}}, 1));
  parts.push_back(test_part(kBase, {TestRow{u"d", kAttrFolder}, TestRow{u"d/f"}}));
  IndexPtr index = index_finish(std::move(parts));
  std::vector<IndexChange> batch(2);
  batch[0].kind = ChangeKind::kRemove;
  batch[0].path = kBase;
  batch[1].kind = ChangeKind::kRemove;  // file lists are not watched
  // This entry does exist, unlike the unknown paths of the test before, and the remove must still
  // leave it.
  batch[1].path = u"/lists/kept.txt";
  IndexPtr after = index_apply_changes(*index, std::move(batch));
  ASSERT_EQ(after->count, 1u);
  EXPECT_EQ(full_path_of(*after, 0), u"/lists/kept.txt");
  EXPECT_EQ(after->file_list[0], 1);
}

TEST(IndexChange, AChangeToAnIndexServedBeforeItsOrdersMergesThemWhole) {
  std::vector<TestRow> rows = {TestRow{u"d", kAttrFolder}, TestRow{u"d/b.txt", kAttrNormal, 9},
                               TestRow{u"d/A.txt", kAttrNormal, 3}, TestRow{u"c", kAttrNormal, 5}};
  std::vector<Index> parts;
  parts.push_back(test_part(kBase, rows));
  // The index is finished without its orders, so the batch has none to merge into, yet the result
  // is compared on all of them and their ties.
  IndexPtr index = index_finish(std::move(parts), nullptr, /*orders_later=*/true);
  TestRow added{u"d/a2.txt", kAttrNormal, 4};
  std::vector<IndexChange> batch;
  batch.push_back(upsert(added.path, added));
  IndexPtr changed = index_apply_changes(*index, std::move(batch));
  rows.push_back(added);
  expect_same_index(*changed, *test_index(kBase, rows));
}

}  // namespace
