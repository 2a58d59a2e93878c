#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "HostItemFacts.h"
#include "HostRootClaims.h"
#include "base/Sqlite.h"

namespace tarvon::fs {

// Joins two texts a person typed on two names of one file, so that neither
// is lost: the kept text alone when the other is empty or the same (or,
// marked, already a whole part of it: a line of its own up to the next
// part's), the other alone when the kept one is empty, else
// both, each on its own line after its name in brackets ("[name] text"), the
// kept one first. A text that is itself such a join (Joined, as recorded
// when it was made, whatever its shape) keeps its marks.
THostTypedText JoinTypedTexts(const THostTypedText& kept, const THostTypedText& given);

// When a folder changes hands between two places of the index (a root
// leaves a folder it reached through a link to the walk that lists it by the
// rule, or takes it over from a root that no longer lists it), the person's
// metadata of its items goes with them: tags, description, notes, keywords,
// category, importance, favourite, custom fields and the first schema's
// title and notes. An item's metadata goes to the item of the same file, by
// device and inode, at the same place below the folder's other path; where
// both hold metadata the two are merged (MergeMetadata), and the giving item
// keeps none, so that a tag taken off since is not brought back by the next
// change of hands. Uses the caller's connection and transaction; one thread.
class THostItemHandOver {
public:
  // piece, when given, runs between two items handed over (and between
  // stretches of looking at files): the caller may commit there, so that a
  // hand-over of thousands of items holds the write lock no longer than one
  // of its pieces. Every item is handed over whole within a piece.
  explicit THostItemHandOver(TSqliteDatabase& db, std::function<void()> piece = {})
      : FDb(db), FStatements(db), FPiece(std::move(piece)) {}

  // Leave: the walk of from's root (0: of no root, with no walk) no longer
  // writes its items below from's folder (not the folder's own item): those
  // the walk did not see (temp.fs_scan_seen, flushed; all of them for no
  // root) give their metadata to the items at the same places below to's
  // folder, or, where none is stored there yet, move there themselves, under
  // to's root, with all they have (the folder's new walk then finds them as
  // its own). Take: the walk of to's root took the folder over: the items
  // below from's folder give their metadata to the walk's live items at the
  // same places; none moves. A file no longer at both places is left alone,
  // and so, when leaving, is an item whose place below to's folder is not
  // the name rule gives its file (the owner of a folder it shares does not
  // write it: this walk still does).
  // Renamed: from's folder is gone (a link removed) and to's is the same
  // folder under another name, as a walk found by its device and inode: the
  // items below it give their metadata to the live items at the same places
  // below to's folder, without a look at from's files, which are gone.
  // TakeStranded: Take, giving only what OrphanTops looks for (missing
  // items, live items of no walk); live items of a walk stay its own.
  enum class TMode { Leave, Take, Renamed, TakeStranded };
  void HandOver(const THostFolderPlace& from, const THostFolderPlace& to, TMode mode,
                const THostRootClaims* rule = nullptr);

  // The items of the root that its walk (or refresh) left missing since
  // stamp and that hold what a person typed give it to a live item of the
  // same file (by device and inode, reached by the same real path) that a
  // walk of an enabled root names now (a root that no longer reaches the
  // file: made not recursive, without hidden names; a link removed or
  // renamed, its file found by what was recorded while the link led there,
  // or, where an editor saved it by writing a new file and renaming it over
  // the old one, the file that stands at its real path now); one no walk
  // names keeps it, and a walk that meets its file later takes it
  // (StrandedFiles). Items left missing by earlier walks are not looked at
  // again. Returns how many gave.
  std::int64_t GiveLeftItemsToNamedOnes(std::int64_t rootId, const std::string& stamp);

  // Items left missing that hold what a person typed, each with the file it
  // named when that stands at its real path now (the one recorded, or the
  // file that took its place there), by that file's device and inode: a
  // walk that meets one of those files under another name gives that item's
  // metadata to the item it writes (GiveToMetItems).
  struct TStrandedItem {
    std::int64_t Id = 0;
    THostItemFile File;
  };
  using TStrandedFiles = std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<TStrandedItem>>;
  TStrandedFiles StrandedFiles();
  struct TMetItem {
    std::string NormalizedPath;
    std::vector<TStrandedItem> Givers;
  };
  // Each item a walk wrote at one of those files takes the metadata of the
  // givers that are still missing, while its path leads to the very file.
  // Returns how many gave.
  std::int64_t GiveToMetItems(const std::vector<TMetItem>& met);

  // Typed custom fields (boolean, single choice, date) whose value an
  // earlier build joined as marked text ("[name] value" lines), which no
  // save accepts: the first part whose value the field accepts becomes the
  // value (the receiving item's, first in every join), and every other part
  // goes to the item's notes, marked with its name and the field's. A field
  // none of whose parts it accepts is left empty, its parts all in the notes.
  // Nothing is lost. Returns how many values were mended.
  std::int64_t MendTypedJoins();
  // Whether the index holds any such value; only reads.
  static bool HoldsTypedJoins(TSqliteDatabase& db);

  // strandedOnly: of the live items, only those of no walk.
  std::int64_t MarkIndexedElsewhere(const THostFolderPlace& place, const THostFolderPlace& seen,
                                    const std::string& stamp, bool strandedOnly = false);

  // Moves the metadata of item from onto item to, merging where both hold
  // some: the tags of both; each text (description, notes, keywords,
  // category, text custom fields, the first schema's title and notes read
  // as its description and notes) by JoinTypedTexts, each marked with the
  // name it was typed on (its item's display path, or, for a text the item
  // took from another that no save changed since, the name recorded with
  // it); the higher importance (the other one noted in the notes);
  // favourite when either is; a typed custom field (boolean, single choice,
  // date) that differs keeps to's value (from's where only from's is one the
  // field accepts) and notes the other in the notes, marked, as importance
  // is: a joined text is no value such a field can hold. The giving item keeps none; the taking one
  // records the names of its texts and the file it names now.
  void MergeMetadata(std::int64_t from, std::int64_t to);

  // Where items lie whose file a walk may hold under another name: live
  // items of no walk (of no root: a removed root's, the editor's; of a
  // disabled root) and missing items that hold what a person typed (their
  // root's walk no longer reaches them): the top folders of such items that
  // lie in one real tree (a root's own folder, a link's folder below it),
  // each with its real path; those that cannot be resolved now (gone) are
  // left out.
  struct TOrphanTop {
    THostFolderPlace Place;
    std::string RealPath;
  };
  std::vector<TOrphanTop> OrphanTops();
  // The item at that place, a folder that place's live item holds now,
  // gives that item its metadata and is marked missing since stamp: 1,
  // else 0.
  std::int64_t TakeOrphanFolder(const THostFolderPlace& orphan, const THostFolderPlace& place,
                                const std::string& stamp);

private:
  void Piece() {
    // None of them may hold the connection's read snapshot into the
    // caller's next transaction.
    FStatements.ResetAll();
    if (FPiece) FPiece();
  }
  TSqliteDatabase& FDb;
  // The statements run for every item, prepared once for all of them: a
  // merge runs some twenty, and preparing them again for each item cost
  // most of its time.
  TSqliteStatementCache FStatements;
  std::function<void()> FPiece;
};

}  // namespace tarvon::fs
