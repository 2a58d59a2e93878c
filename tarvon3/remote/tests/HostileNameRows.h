#pragma once
// The hostile names every remote door is tried with, each beside the twin
// that a trimmed, globbed or separator-read form of it would name (a folder
// of blanks alone would name its parent).
#include "base/testsupport/TestSupport.h"
#include "tarvon3/workspace/WorkspaceModel.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tarvon::test {

struct THostileName {
  std::string Name;
  bool Folder = false;
  std::string Twin;  // relative path of its twin, "" for none
};

// The rows every door carries; longName is the length of the all-"N" row.
inline std::vector<THostileName> HostileNames(std::size_t longName = 255) {
  return {{"trail ", false, "trail"},          {"dir ", true, "dir/keep.txt"},  {"   ", true, ""},
          {" lead", false, "lead"},            {"a{b,c}.txt", false, "ab.txt"}, {"f[1-2].txt", false, "f1.txt"},
          {"st*r", false, "st"},               {"wh?t", false, "what"},         {"back\\slash", false, "back/slash"},
          {std::string(longName, 'N'), false, ""}, {"-rf", false, ""}};
}

// The twins under root ("twin" each), with the other names a pattern matches.
inline void WriteHostileTwins(const std::string& root, const std::vector<THostileName>& rows) {
  for (const THostileName& row : rows)
    if (!row.Twin.empty()) WriteTextFile(root + "/" + row.Twin, "twin");
  WriteTextFile(root + "/ac.txt", "twin");
  WriteTextFile(root + "/f2.txt", "twin");
}

// Each row under root: a file of "bytes of NAME", or a folder holding in.txt.
inline void WriteHostileNames(const std::string& root, const std::vector<THostileName>& rows) {
  for (const THostileName& row : rows) {
    if (row.Folder) WriteTextFile(root + "/" + row.Name + "/in.txt", "in " + row.Name);
    else WriteTextFile(root + "/" + row.Name, "bytes of " + row.Name);
  }
}

// The twins under each of twinRoots, then the rows under each of nameRoots;
// returns the listing of the first twin root as it was with the twins alone.
inline std::vector<std::string> WriteHostileTree(const std::vector<THostileName>& rows,
                                                 const std::vector<std::string>& twinRoots,
                                                 const std::vector<std::string>& nameRoots) {
  for (const std::string& root : twinRoots) WriteHostileTwins(root, rows);
  const std::vector<std::string> twins = LocalTreeListing(twinRoots.front());
  for (const std::string& root : nameRoots) WriteHostileNames(root, rows);
  return twins;
}

// The entry each row's name is listed as, in the rows' order, into found: a
// name the listing lacks fails the calling test there (so call it within
// ASSERT_NO_FATAL_FAILURE), and one listed as the other kind fails it too.
inline void FindHostileEntries(const t3::TFileEntryArray& listed, const std::vector<THostileName>& rows,
                               t3::TFileEntryArray& found) {
  for (const THostileName& row : rows) {
    SCOPED_TRACE(row.Name);
    const auto entry =
        std::find_if(listed.begin(), listed.end(), [&](const t3::TFileEntry& e) { return e.Name == row.Name; });
    ASSERT_NE(entry, listed.end());
    EXPECT_EQ(entry->Kind == t3::TItemKind::ikFolder, row.Folder);
    found.push_back(*entry);
  }
}

}  // namespace tarvon::test
