#pragma once
#include <string>

// Every test program's process has folders of its own for what the programs
// keep per user, made before any of its code runs (main included): where the
// environment it was started with sets no LOCALAPPDATA, XDG_DATA_HOME,
// XDG_CONFIG_HOME or XDG_CACHE_HOME (or sets it empty), it is set to a folder
// ("appdata", "data", "config", "cache") inside one fresh private folder
// (0700, "tarvon-test-process-XXXXXX" in $TMPDIR, else /tmp), which is removed
// with its content when the process ends by returning from main or calling
// exit. A value the environment sets is kept, and so are its folders.
//
// Without it every test program on the machine met in the user's
// ~/.local/share: one program's start-up sweep settled the run journals that
// another's killed child had left there, before that test looked. The
// programs and workers a test starts inherit the variables, so they share the
// test's folders as a person's programs share the person's; a test that sets
// its own values (TScopedEnvironment, a child's environment) is unaffected.
// A forked child that calls exit leaves the folder to its parent. A process
// killed, or ended by a crash, leaves its folder behind.
//
// Linked into every test program (tarvon_add_test) as an object of its own,
// so it is there whether the program has a main of its own or GoogleTest's.
namespace tarvon::test {

// The private folder made for this process; "" when the environment set all
// four variables itself (nothing was made). Valid from before main on.
const std::string& TestProcessFolder();

}  // namespace tarvon::test
