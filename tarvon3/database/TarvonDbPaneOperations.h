#pragma once
#include <functional>
#include <string>
#include <vector>

#include "tarvon3/workspace/WorkspaceModel.h"

// What the panes and the main window do with database paths: copy tables
// between panes (into a database, or out to a folder as files), import CSV
// and SQL files into a database, create databases and tables, drop tables.
// The operations ask their questions through a prompter and report through
// their result, so the windows only wire them up.
namespace tarvon::t3 {

enum class TDbPromptAnswer : int { dpaYes = 0, dpaNo = 1, dpaCancel = 2 };

class IDatabaseOperationPrompter {
public:
  virtual ~IDatabaseOperationPrompter() = default;
  // Yes/No/Cancel question with a caption.
  virtual TDbPromptAnswer Ask(const std::string& caption, const std::string& text, bool withCancel) = 0;
  // A text answer; false when the person cancels.
  virtual bool AskText(const std::string& caption, const std::string& prompt, std::string& answer) = 0;
  // Runs one piece of database work (a copy, an export, a check) and returns
  // when it is done; its exception passes to the caller. A window's prompter
  // runs it on a thread of its own and keeps the window live meanwhile,
  // showing the note; this one runs it in place.
  // The window's note has a Cancel, which ends the work's statements on
  // their servers: the work then throws EDbCancelled.
  virtual void RunWork(const std::string& /*note*/, const std::function<void()>& work) { work(); }
};

// The outcome a window shows: a status line on success; otherwise a message
// under a caption, which is an error or (when IsError is false) a notice.
struct TDbOperationResult {
  bool Done = false;         // something was changed; panes showing it refresh
  std::string StatusText;
  std::string Caption;
  std::string Message;
  bool IsError = false;
};

// True when the copy of these paths to that target is the database tools'
// business: some source is a "db:" path, or the target is one.
bool IsDatabaseCopy(const std::vector<std::string>& sourcePaths, const std::string& targetPath);

// The copy command between panes for database paths. Sources are the
// selected entries' paths in order; the target is the other pane's location.
TDbOperationResult CopyDatabaseItems(const std::vector<TFileEntry>& sources, const std::string& targetPath,
                                     IDatabaseOperationPrompter& prompter);

// The create command at a "db:" location: a database where the location
// lists databases, a table where it lists tables. createdPath names the new
// item on success.
TDbOperationResult CreateDatabaseItem(const std::string& currentPath, IDatabaseOperationPrompter& prompter,
                                      std::string& createdPath);

// Drops the selected tables after one confirmation. A selection that mixes
// tables with other entries is refused before asking.
TDbOperationResult DropDatabaseTables(const std::vector<TFileEntry>& selection, IDatabaseOperationPrompter& prompter);

// "name.ext" in the folder for a table's export: "/" and control characters
// become "_", and a name too long for a file name is cut (the extension kept).
std::string ExportFileName(const std::string& folder, const std::string& tableName, const std::string& extension);

}  // namespace tarvon::t3
