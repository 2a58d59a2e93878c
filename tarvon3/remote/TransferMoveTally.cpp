/*
 * Turns the tally of a move from the server into the message a person reads. MoveEndedShort
 * decides whether the move left something to report as a failure, and MoveTallyText builds the
 * text, adding a sentence for each kind of outcome that occurred, partly through the smaller text
 * functions here. Nothing here contacts the server or changes the caller's tally. The tally must
 * be filled before either is called, as TransferMoveOut.cpp does.
 */
#include "TransferMoveTally.h"

#include "TransferServerPaths.h"
#include "base/ItemIdentity.h"
#include "base/Strings.h"

#include <algorithm>

namespace tarvon::t3 {

namespace {

// Asides named one by one at most; the rest are counted.
constexpr std::size_t kNamedAsides = 5;


// Only 1 takes the singular: Count(1, "file had", "files had") gives "1 file had", and 3 gives "3
// files had". The verb travels with the noun so that both agree.
std::string Count(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "\"a.txt\"", or "\"a.txt\" and 2 more" (files, by their path within).
std::string FirstAndMore(const std::vector<std::string>& paths, const std::string& within) {
  std::string text = QuotedForMessage(ShownItemName(paths.front(), within));
  if (paths.size() > 1) text += " and " + std::to_string(paths.size() - 1) + " more";
  return text;
}

}  // namespace

// Each pair holds the file's own path, then the hidden path it stands under now. A single file
// gets its hidden name and folder told apart, an empty folder part being shown as "/"; several are
// listed with their whole hidden paths.
std::string StuckAsideText(const std::vector<std::pair<std::string, std::string>>& stuck, const std::string& within) {
  if (stuck.empty()) return "";
  if (stuck.size() == 1) {
    const auto& [path, aside] = stuck.front();
    const std::string folder = SplitServerPath(aside).first;
    return QuotedForMessage(ShownItemName(path, within)) + " could not go back to its name, so it stays on the server under " +
           "the hidden name " + QuotedForMessage(ExtractRemoteName(aside)) + " in " + QuotedForMessage(folder.empty() ? "/" : folder) +
           "; Tarvon3 puts it back at its next start while its name is free.";
  }
  std::string text = Count(stuck.size(), "file", "files") +
                     " could not go back to their names, so they stay on the server under hidden names: ";
  // With 7 stuck files the loop names five and the line after it adds " and 2 more"; with exactly
  // five nothing is added.
  for (std::size_t i = 0; i < stuck.size() && i < kNamedAsides; ++i)
    text += (i == 0 ? "" : ", ") + QuotedForMessage(ShownItemName(stuck[i].first, within)) + " as " + QuotedForMessage(stuck[i].second);
  if (stuck.size() > kNamedAsides) text += " and " + std::to_string(stuck.size() - kNamedAsides) + " more";
  return text + "; Tarvon3 puts them back at its next start while their names are free.";
}

// Pairs are laid out as in StuckAsideText, but here it is unknown whether the file was set aside,
// so the wording offers both places and claims neither.
std::string MaybeAsideText(const std::vector<std::pair<std::string, std::string>>& maybe, const std::string& within) {
  if (maybe.empty()) return "";
  // The spaces at both ends are needed: this piece is joined straight after a ":" or ";" and
  // straight before "it was" or "they were".
  const std::string why = " the server stopped answering before the move could tell whether ";
  if (maybe.size() == 1) {
    const auto& [path, aside] = maybe.front();
    const std::string folder = SplitServerPath(aside).first;
    return QuotedForMessage(ShownItemName(path, within)) + " stays on the server under its name or under the hidden name " +
           QuotedForMessage(ExtractRemoteName(aside)) + " in " + QuotedForMessage(folder.empty() ? "/" : folder) + ":" + why +
           "it was set aside; Tarvon3 looks at its next start and puts it back if it stands aside and its name is free.";
  }
  std::string text = Count(maybe.size(), "file", "files") + " stay on the server under their names or under hidden names: ";
  for (std::size_t i = 0; i < maybe.size() && i < kNamedAsides; ++i)
    text += (i == 0 ? "" : ", ") + QuotedForMessage(ShownItemName(maybe[i].first, within)) + " or " + QuotedForMessage(maybe[i].second);
  if (maybe.size() > kNamedAsides) text += " and " + std::to_string(maybe.size() - kNamedAsides) + " more";
  return text + ";" + why +
         "they were set aside; Tarvon3 looks at its next start and puts back those that stand aside while their names "
         "are free.";
}

// paths must not be empty, because FirstAndMore reads its front; MoveTallyText checks that before
// calling.
std::string VanishedText(const std::vector<std::string>& paths, const std::string& within) {
  return FirstAndMore(paths, within) + (paths.size() == 1 ? " was" : " were") +
         " removed from the server by another program during the move.";
}

// step and after are words placed into the sentence, such as "move" and "the copy". first is the
// full path of one such item, and count includes it.
std::string CameLaterText(const std::string& step, const std::string& source, std::size_t count,
                          const std::string& first, const std::string& after) {
  // Named by its path within the folder, as every other sentence names an item.
  const std::string shown = QuotedForMessage(ShownItemName(first, source));
  // A single file's own name taken again: named once.
  if (count == 1 && first == source)
    return "The " + step + " left " + shown + " on the server: it appeared there after " + after + ".";
  // One item in a folder reads "left X on the server: it appeared there"; three read "left 3 items
  // on the server, among them X: they appeared there".
  return "The " + step + " of " + QuotedForMessage(source) + " left " +
         (count == 1 ? shown + " on the server: it"
                     : Count(count, "item", "items") + " on the server, among them " + shown + ": they") +
         " appeared there after " + after + ".";
}

// Moved and CopiesRemoved do not count as short by themselves. A file that was moved but whose
// name was taken again does, through NotRead, so its move throws although its content arrived.
// Each condition here has its sentence in MoveTallyText; a new one needs both, or the error would
// be thrown with no text.
bool MoveEndedShort(const TMoveTally& tally) {
  return !tally.Changed.empty() || !tally.KeptAside.empty() || !tally.StuckAside.empty() || !tally.MaybeAside.empty() ||
         !tally.Vanished.empty() ||
         !tally.CopyGone.empty() ||
         tally.NotRead > 0 || tally.LinksLeftOut > 0;
}

// Gives an empty string when there is nothing to tell, which RethrowWithNote in
// TransferMoveOut.cpp takes as a reason to pass the error on unchanged. It works on a copy because
// the lists are sorted in place.
std::string MoveTallyText(const TMoveTally& given, const std::string& source, const std::string& target,
                          bool folder) {
  // Named in the order of their names, whatever order the server listed them in.
  TMoveTally tally = given;
  // Sorting matters beyond looks: several sentences name only the front item and count the rest,
  // so it settles which one is named. KeptAside holds finished sentences, so those sort by their
  // wording.
  for (std::vector<std::string>* list :
       {&tally.Changed, &tally.CopiesRemoved, &tally.KeptAside, &tally.Vanished, &tally.CopyGone})
    std::sort(list->begin(), list->end());
  std::sort(tally.StuckAside.begin(), tally.StuckAside.end());
  std::sort(tally.MaybeAside.begin(), tally.MaybeAside.end());
  // Server items are named by their path within the moved folder; a single file has no such
  // folder, so within stays empty.
  const std::string within = folder ? source : "";
  std::vector<std::string> sentences;
  // A single file's move whose name another program took again says so in
  // one sentence: its content left the server, and the item at its name
  // came after the copy.
  if (tally.Moved > 0 && (folder || tally.NotRead == 0))
    sentences.push_back(Count(tally.Moved, "file had", "files had") + " already left the server and " +
                        (tally.Moved == 1 ? "is" : "are") + " now only in " + QuotedForMessage(target) + ".");
  if (!tally.StuckAside.empty()) sentences.push_back(StuckAsideText(tally.StuckAside, within));
  if (!tally.MaybeAside.empty()) sentences.push_back(MaybeAsideText(tally.MaybeAside, within));
  // The first text is given in full and the others only counted: three kept files give one
  // explanation and "2 more files were left under a hidden name the same way."
  if (!tally.KeptAside.empty()) {
    std::string text = tally.KeptAside.front();
    if (tally.KeptAside.size() > 1)
      text += " " + Count(tally.KeptAside.size() - 1, "more file was", "more files were") +
              " left under a hidden name the same way.";
    sentences.push_back(text);
  }
  if (!tally.Changed.empty())
    sentences.push_back(ChangedItemsText(tally.Changed.front(), tally.Changed.size(), "the move", within));
  // These are local paths, unlike the other lists, so they are shortened against target and not
  // within.
  if (!tally.CopiesRemoved.empty()) {
    const std::size_t count = tally.CopiesRemoved.size();
    sentences.push_back(folder ? std::string(count == 1 ? "The move's copy of " : "The move's copies of ") +
                                     FirstAndMore(tally.CopiesRemoved, target) + " in " + QuotedForMessage(target) +
                                     (count == 1 ? " was removed, as it may" : " were removed, as they may") +
                                     " hold parts of two versions."
                               : "Its copy at " + QuotedForMessage(target) + " was removed, as it may hold parts of two versions.");
  }
  // target is the folder holding the copies when a folder moves, hence "in", and the path of the
  // copy itself for a single file, hence "at".
  if (!tally.CopyGone.empty())
    sentences.push_back(FirstAndMore(tally.CopyGone, within) +
                        (tally.CopyGone.size() == 1 ? " stays on the server under its name: the move's copy of it"
                                                    : " stay on the server under their names: the move's copies of them") +
                        (folder ? " in " : " at ") + QuotedForMessage(target) +
                        (tally.CopyGone.size() == 1 ? " was removed or changed by another program before it could"
                                                    : " were removed or changed by another program before they could") +
                        " leave the server.");
  if (!tally.Vanished.empty()) sentences.push_back(VanishedText(tally.Vanished, within));
  // source is passed for a single file too: when the item that came later has that very path,
  // CameLaterText names it once.
  if (tally.NotRead > 0)
    sentences.push_back(CameLaterText("move", source, tally.NotRead, tally.FirstNotRead, "the copy"));
  if (tally.LinksLeftOut > 0)
    sentences.push_back("The move of " + QuotedForMessage(source) + " left " + Count(tally.LinksLeftOut, "link", "links") +
                        " on the server, with the folders holding them: a download leaves server links out.");
  return Join(sentences, " ");
}

}  // namespace tarvon::t3
