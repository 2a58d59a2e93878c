#pragma once

// The "db:" kind of the location router: connections, databases and tables as
// folders and files of a pane.
namespace tarvon::t3 {

// Registers the database scheme with the router (main thread, at start-up).
void RegisterDatabaseLocationScheme();

}  // namespace tarvon::t3
