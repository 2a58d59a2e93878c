#include "TransferAsideDelete.h"

#include "PsftpFolderRemovals.h"
#include "TransferAsideAsk.h"
#include "TransferLocationSettings.h"
#include "TransferRuns.h"
#include "TransferServerPaths.h"
#include "TransferTools.h"
#include "base/AsideFolders.h"
#include "base/Errors.h"
#include "base/RunSteps.h"
#include "base/Strings.h"

#include <algorithm>
#include <map>
#include <set>

namespace tarvon::t3 {

TItemIdentity ChangedAsideIdentity() {
  TItemIdentity changed;
  changed.Type = TItemIdentity::TType::File;
  changed.Tag = "changed-aside";
  return changed;
}

namespace {

// One record of a dead run's aside, read from its journal fields.
struct TDeadAside {
  std::size_t Record = 0;  // its place among the records handed over
  std::string Folder, Name, Aside;
  TItemIdentity Recorded;
  std::string By;  // what set it aside, in words
};

// Why an item stays at its aside name, after where it stands.
std::string StaysBecause(const TDeadAside& dead, const char* since) {
  return dead.By + " set it aside as \"" + SanitizeUtf8(dead.Name) + "\", and " + since;
}

// The records of one server folder: one listing says what stands at each
// aside name and which names are free, those the listing lacks are asked by
// path in one more session, and everything that may go back goes in one
// session. spent and kept as RestoreDeadRunsServerAsides settles them; a
// record the server gave no certain answer for stays for the next start.
void RestoreFolderAsides(const TTransferLocationEntry& location, const std::string& folder,
                         const std::vector<TDeadAside>& asides, std::vector<bool>& spent,
                         std::vector<std::string>& kept) {
  const auto settle = [&](const TDeadAside& dead, const char* since) {
    kept.push_back(KeptAsideEntry(location, RemoteChildPath(folder, dead.Aside), true, StaysBecause(dead, since)));
    spent[dead.Record] = true;
  };
  std::map<std::string, TTransferListingEntry> listed;
  try {
    listed = ListedByName(location, folder);
  } catch (const EError&) {
    // Its folder renamed or removed since: each is named where it stood.
    bool gone = false;
    try {
      gone = ServerFolderGone(location, folder);
    } catch (const EError&) {
    }
    if (gone)
      for (const TDeadAside& dead : asides)
        settle(dead, "its folder has been renamed or removed since, so it was not found there");
    return;
  }
  // A listing may leave "." names out: an aside name it lacks is asked by
  // its own path, and only a certain "no such file" counts as gone.
  std::vector<std::string> unlisted;
  for (const TDeadAside& dead : asides)
    if (!listed.count(dead.Aside)) unlisted.push_back(RemoteChildPath(folder, dead.Aside));
  const std::vector<TAsideAnswer> answers = AskAsidesByPath(location, unlisted);
  std::size_t asked = 0;
  std::vector<const TDeadAside*> going;
  std::vector<std::pair<std::string, std::string>> items;
  for (const TDeadAside& dead : asides) {
    TTransferListingEntry there;
    if (const auto found = listed.find(dead.Aside); found != listed.end()) {
      there = found->second;
    } else {
      const TAsideAnswer& answer = answers[asked++];
      if (answer.Kind == TAsideAnswer::TKind::Unknown) continue;
      // Deleted, or back already.
      if (answer.Kind != TAsideAnswer::TKind::Found) {
        spent[dead.Record] = true;
        continue;
      }
      there = answer.Entry;
    }
    // Another item at the aside name than the one recorded (any file is the
    // one recorded changed, ChangedAsideIdentity), or the name taken: it
    // stays where it is.
    const bool changedAside =
        dead.Recorded.Tag == ChangedAsideIdentity().Tag && !there.IsDirectory && !there.IsLink;
    if (!changedAside && !IdentityChange(dead.Recorded, ListingIdentity(there)).empty()) {
      settle(dead, "it no longer matches what was recorded of it");
      continue;
    }
    if (listed.count(dead.Name)) {
      settle(dead, "another program has made a new item at that name since");
      continue;
    }
    going.push_back(&dead);
    items.emplace_back(RemoteChildPath(folder, dead.Aside), RemoteChildPath(folder, dead.Name));
  }
  const std::vector<TPutBack> back = PutServerItemsBack(location, items, false);
  for (std::size_t k = 0; k < going.size(); ++k) {
    if (back[k] == TPutBack::Back) spent[going[k]->Record] = true;
    else if (back[k] == TPutBack::Taken)
      settle(*going[k], "another program has made a new item at that name since");
  }
}

}  // namespace

std::vector<std::string> RestoreDeadRunsServerAsides() {
  std::vector<std::string> kept;
  RestoreDeadRunsOtherAsidesTogether(kServerFileJournalKind, [&](const std::vector<std::vector<std::string>>& records) {
    std::vector<bool> spent(records.size(), false);
    // By location, then by folder, each in the order first met.
    std::vector<std::string> keys;
    std::map<std::string, TTransferLocationEntry> locations;
    std::map<std::string, std::vector<std::string>> folders;
    std::map<std::pair<std::string, std::string>, std::vector<TDeadAside>> byFolder;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::vector<std::string>& fields = records[i];
      // Not a record this kind reads, or one that names no aside of its own.
      if ((fields.size() != 8 && fields.size() != 9) || fields[4].size() != 1 || fields[2].empty() ||
          fields[2].find('/') != std::string::npos || !StartsWith(fields[3], kServerAsidePrefix)) {
        spent[i] = true;
        continue;
      }
      TDeadAside dead;
      dead.Record = i;
      dead.Folder = fields[1];
      dead.Name = fields[2];
      dead.Aside = fields[3];
      dead.Recorded.Type = static_cast<TItemIdentity::TType>(fields[4][0]);
      try {
        dead.Recorded.Size = std::stoll(fields[5]);
      } catch (const std::exception&) {
        spent[i] = true;
        continue;
      }
      dead.Recorded.Time = fields[6];
      dead.Recorded.Tag = fields[7];
      const std::string by = fields.size() == 9 ? fields[8] : "";
      dead.By = by == std::to_string(static_cast<int>(TServerAsideBy::Move))        ? "a move"
                : by == std::to_string(static_cast<int>(TServerAsideBy::Delete))    ? "a delete"
                : by == std::to_string(static_cast<int>(TServerAsideBy::Overwrite)) ? "an overwrite"
                                                                                    : "a move, delete or overwrite";
      const std::string& key = fields[0];
      if (!locations.count(key)) {
        TTransferLocationEntry location;
        // A location no longer configured keeps its records for a later start.
        if (!ResolveTransferLocation(key, location)) continue;
        locations[key] = location;
        keys.push_back(key);
      }
      std::vector<std::string>& order = folders[key];
      if (std::find(order.begin(), order.end(), dead.Folder) == order.end()) order.push_back(dead.Folder);
      byFolder[{key, dead.Folder}].push_back(std::move(dead));
    }
    for (const std::string& key : keys) {
      const TTransferLocationEntry& location = locations[key];
      std::size_t count = 0;
      for (const std::string& folder : folders[key]) count += byFolder[{key, folder}].size();
      // A server that sends nothing for the stall limit is asked nothing
      // more at this start: its records wait for the next.
      const TRunBounds bound(TransferStallLimitMs() + PutBackLimitMs(count),
                             "the server " + TransferServerId(location) + " did not answer within %d seconds",
                             TransferStallLimitMs());
      for (const std::string& folder : folders[key]) {
        try {
          RestoreFolderAsides(location, folder, byFolder[{key, folder}], spent, kept);
        } catch (const EError&) {
          // The server could not be asked: the next start tries again.
        }
      }
    }
    return spent;
  });
  for (std::string& folder : RestoreDeadRunsServerFolderAsides()) kept.push_back(std::move(folder));
  return kept;
}

}  // namespace tarvon::t3
