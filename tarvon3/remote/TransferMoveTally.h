#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// What a move from an FTP or SFTP server to a local folder did with each
// file, kept as it goes, and the words that end such a move short: what has
// left the server and is now only in the target, and what stays on the
// server and where (under its name, or under a hidden name and for how
// long). Texts only; no runs.
namespace tarvon::t3 {

struct TMoveTally {
  // Files that have left the server: each is now only in the target.
  std::size_t Moved = 0;
  // Files that changed during the move and were left on the server under
  // their names (server paths).
  std::vector<std::string> Changed;
  // Local copies of such files the move had made: they may hold parts of
  // two versions, so each was removed (local paths).
  std::vector<std::string> CopiesRemoved;
  // Changed files whose names another item took meanwhile, left under a
  // hidden name: the message of each (KeptAsideText).
  std::vector<std::string> KeptAside;
  // Files set aside whose way back the server did not answer: (server path,
  // the hidden server path where it may still stand). The journal keeps
  // each for the next start, which puts it back.
  std::vector<std::pair<std::string, std::string>> StuckAside;
  // Files whose rename aside is not known to have happened, as the server
  // stopped answering: (server path, the hidden server path where it may
  // stand instead of under its name). The journal keeps each for the next
  // start, which puts it back if it stands aside.
  std::vector<std::pair<std::string, std::string>> MaybeAside;
  // Files another program removed from the server during the move (server
  // paths): not moved, and not on the server either.
  std::vector<std::string> Vanished;
  // Files left on the server under their names because the move's copies
  // of them were gone from the target (another program removed or changed
  // them) before they could leave (server paths).
  std::vector<std::string> CopyGone;
  // What the delete walk after the copy left: items it never read (they
  // came later; the first named; for a single file, an item another
  // program made at its name once it went aside), and links a download
  // leaves out.
  std::size_t NotRead = 0;
  std::string FirstNotRead;
  std::size_t LinksLeftOut = 0;
};

// The sentences that say what the move of source (a server path) into
// target (a local path) left where, in this order: what has left the
// server, what stands under a hidden name, what may, what changed and stayed (and
// the copies removed), what stayed as its copy was gone, what vanished, what came later, the links left out.
// Empty when nothing left the server and the move ended whole. Files below
// a moved folder are named by their path within it (ShownItemName). A single
// file that left whole while another item took its name is said in the one
// sentence of what came later.
std::string MoveTallyText(const TMoveTally& tally, const std::string& source, const std::string& target,
                          bool folder);

// The sentence for files set aside that could not go back to their names
// ((server path, hidden server path) each): where each may stand, and that
// the next start puts them back. Files below within are named by their path
// within it.
std::string StuckAsideText(const std::vector<std::pair<std::string, std::string>>& stuck, const std::string& within);

// The sentence for files that stand under their names or, where the server
// took their renames before it stopped answering, under hidden names
// ((server path, hidden server path) each), and that the next start settles
// it. Files below within are named by their path within it.
std::string MaybeAsideText(const std::vector<std::pair<std::string, std::string>>& maybe, const std::string& within);

// The sentence for files another program removed from the server during the
// move (server paths, the first named by its path within within, the
// others counted): "\"a.txt\" and 1 more were removed from the server by
// another program during the move."
std::string VanishedText(const std::vector<std::string>& paths, const std::string& within);

// The sentence for items that came into source (a server folder) after the
// step read it: "The move of "#" left "x" on the server: it appeared there
// after the copy." (or "left 2 items on the server, among them "x": they
// ..."); first is named by its path within source. A single file whose name
// was taken again (first is source) is named once: "The move left "x" on the
// server: it appeared there after the copy." step: "move", "delete"; after:
// "the copy", "it was read".
std::string CameLaterText(const std::string& step, const std::string& source, std::size_t count,
                          const std::string& first, const std::string& after);

// Whether the tally holds anything that keeps the move from being whole
// (what has left the server alone does not).
bool MoveEndedShort(const TMoveTally& tally);

}  // namespace tarvon::t3
