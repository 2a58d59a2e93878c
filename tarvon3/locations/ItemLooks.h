#pragma once
#include <string>

#include "base/ItemIdentity.h"
#include "tarvon3/locations/Location.h"

// The router's look at an item of any kind, and the value a task carries from
// the moment it read an item to the moment it replaces, renames over or
// deletes it: the parsed location together with the identity read there.
// A step that destroys acts on such a value, never on a bare path: it looks
// again first and goes on only while the item is still the one read.
//
// Usage (a download edited and written back, say):
//   const TItemAsRead read = ReadItemAt(location);   // before the download
//   ... download, let the person edit ...
//   RequireAsRead(read, "the edit");                  // just before the upload
//   ... upload over it ...
// RequireAsRead throws EItemChanged ("\"a.txt\" changed during the edit; left
// where it was.") when another writer changed the item meanwhile.
//
// Blocks on the network for remote kinds; any thread.
namespace tarvon::t3 {

struct TItemAsRead {
  TLocation Location;
  TItemIdentity Identity;
};

// The item at location now: a local entry as LocalItemIdentity gives it (a
// link not followed), a remote item as its kind lists it
// (ILocationScheme::LookAt). Throws EError for a kind that cannot look (a ZIP
// entry, the drive list, search results, a database) and when the look fails.
TItemIdentity LookAtLocation(const TLocation& location);
TItemAsRead ReadItemAt(const TLocation& location);
// Looks at the item again: throws EItemChanged when it is not as read.
void RequireAsRead(const TItemAsRead& item, const std::string& during = "the move");

}  // namespace tarvon::t3
