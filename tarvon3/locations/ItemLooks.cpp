/*
 * Takes an item's identity from the local disk or its remote scheme, and compares a fresh look
 * with an earlier one.
 */
#include "tarvon3/locations/ItemLooks.h"

#include "base/Errors.h"
#include "tarvon3/locations/LocationScheme.h"

namespace tarvon::t3 {

TItemIdentity LookAtLocation(const TLocation& location) {
  // A text can be local by kind and still hold "::zip::"; such a one falls through to the throw
  // and never reaches the disk.
  if (location.IsLocal() && !location.HasArchiveMarker()) return LocalItemIdentity(location.LocalPath());
  if (location.IsRemote() && !location.IsDatabase()) return LocationSchemeFor(*location.Scheme())->LookAt(location.Text());
  throw EError("Cannot look at " + location.Text() + ": this kind of location is not checked item by item.");
}

TItemAsRead ReadItemAt(const TLocation& location) { return {location, LookAtLocation(location)}; }

void RequireAsRead(const TItemAsRead& item, const std::string& during) {
  const std::string shown = item.Location.LeafName();
  RequireUnchanged(shown.empty() ? item.Location.Text() : shown, item.Identity, LookAtLocation(item.Location), during);
}

}  // namespace tarvon::t3
