/*
 * Carries out what a person starts in a pane on database items: copying tables between databases,
 * exporting them to files, importing files, and creating or dropping items. Each operation checks
 * the selection, asks through the prompter, then does its slow work inside RunWork, one item at a
 * time. A batch stops at the first item that fails and keeps what was finished before it. The
 * result tells the pane what to show, and its Done flag is how callers learn that something may
 * have changed.
 */
#include "TarvonDbPaneOperations.h"

#include "TarvonDbConnections.h"
#include "TarvonDbListings.h"
#include "TarvonDbSession.h"
#include "TarvonDbTableCopy.h"
#include "TarvonDbTransfer.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/LocalNames.h"
#include "base/Strings.h"
#include "tarvon3/tasks/CrossPaneOperations.h"

#include <sys/stat.h>

namespace tarvon::t3 {

namespace {

// The leading "/" keeps "db:" and relative paths away from stat. stat follows symbolic links, so a
// link to a folder counts as a folder.
bool IsLocalFolder(const std::string& path) {
  struct stat info {};
  return StartsWith(path, "/") && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsLocalFile(const std::string& path) {
  struct stat info {};
  return StartsWith(path, "/") && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Sets only the caption and the message, leaving the error and done flags at their defaults: the
// request was turned down before it did anything, unless the caller sets Done afterwards.
TDbOperationResult Notice(const std::string& caption, const std::string& message) {
  TDbOperationResult r;
  r.Caption = caption;
  r.Message = message;
  return r;
}

// In a batch, done says whether earlier items had already succeeded, so a result can be an error
// and still report a change.
TDbOperationResult Failure(const std::string& caption, const std::string& message, bool done) {
  TDbOperationResult r = Notice(caption, message);
  r.IsError = true;
  r.Done = done;
  return r;
}

std::string QuotedName(const std::string& text) { return QuotedDatabaseName(text); }

// The files' names, each quoted.
std::vector<std::string> QuotedNames(const std::vector<std::string>& files) {
  std::vector<std::string> names;
  for (const std::string& file : files) names.push_back(QuotedName(ExtractFileName(file)));
  return names;
}

// Copies the tables in order, each with its own check, question and copy. Nothing spans the batch:
// when the third table fails, the first two stay in the target and the failure carries Done as
// true.
TDbOperationResult CopyTablesIntoDatabase(const std::vector<TFileEntry>& sources, const std::string& target,
                                          IDatabaseOperationPrompter& prompter) {
  int copied = 0;
  const std::string targetName = DatabasePathDisplayName(target);
  for (const TFileEntry& source : sources) {
    try {
      std::string message;
      std::string table;
      bool exists = false;
      // The name the table will have in the target is worked out first, since the existence check
      // must look for that name and not the source's. Both results are written to locals by
      // reference, so RunWork has to finish the work before it returns.
      prompter.RunWork("Checking the target of " + QuotedName(source.Name) + "...", [&] {
        table = DatabaseCopyTargetTableName(source.FullPath, target);
        exists = DatabaseTargetTableExists(target, table);
      });
      // Create holds only while the target has no such table; otherwise the answer below replaces
      // it.
      TDatabaseTableCopyMode mode = TDatabaseTableCopyMode::dtcmCreate;
      if (exists) {
        const TDbPromptAnswer answer =
            prompter.Ask("Database table exists",
                         "The target already has a table named " + QuotedName(table) +
                             ".\n\nYes = replace the existing table\nNo = append rows to the existing table\n"
                             "Cancel = abort copy\n\nTarget: " + targetName,
                         true);
        // Cancel ends the whole batch, not just this table. Tables copied before it stay, and Done
        // is set if there were any.
        if (answer == TDbPromptAnswer::dpaCancel) {
          TDbOperationResult r;
          r.Done = copied > 0;
          return r;
        }
        // Cancel has already returned, so an answer other than Yes means append, the choice that
        // keeps the existing rows.
        mode = answer == TDbPromptAnswer::dpaYes ? TDatabaseTableCopyMode::dtcmReplace : TDatabaseTableCopyMode::dtcmAppend;
      }
      bool copiedOne = false;
      prompter.RunWork("Copying table " + QuotedName(source.Name) + " to " + targetName + "...",
                       [&] { copiedOne = CopyDatabaseTableToTarget(source.FullPath, target, mode, message); });
      // Thrown inside the try, so a plain false takes the same way out as a connector's error.
      if (!copiedOne) throw EError("Could not copy " + QuotedName(source.Name) + ".");
      ++copied;
    } catch (const EError& error) {
      return Failure("Database table copy failed", error.what(), copied > 0);
    }
  }
  TDbOperationResult r;
  r.Done = true;
  r.StatusText = "Copied " + std::to_string(copied) + " database table(s) to " + targetName;
  return r;
}

// Asks for the format once and uses it for all selected tables. The target folder is checked
// before the question, so nobody is asked about an export that has nowhere to go.
TDbOperationResult ExportTablesToFolder(const std::vector<TFileEntry>& sources, const std::string& target,
                                        IDatabaseOperationPrompter& prompter) {
  if (!IsLocalFolder(target))
    return Notice("Database table copy",
                  "Choose a database target to copy the table, or choose a normal folder target to export it.");
  const TDbPromptAnswer answer = prompter.Ask(
      "Export database table",
      "Export selected table(s) as CSV or SQL?\n\nYes = CSV export\nNo = SQL export\nCancel = do nothing", true);
  if (answer == TDbPromptAnswer::dpaCancel) return {};
  const bool csv = answer == TDbPromptAnswer::dpaYes;
  // The files as the exports took them: a name taken already gave "name (2).ext".
  std::vector<std::string> written;
  std::string message;
  for (const TFileEntry& source : sources) {
    try {
      // This is only the wished-for path. The export may settle on a numbered one, and it is the
      // name it reports back that is remembered for the messages.
      const std::string file = ExportFileName(target, source.Name, csv ? ".csv" : ".sql");
      bool done = false;
      std::string took;
      prompter.RunWork("Exporting table " + QuotedName(source.Name) + "...", [&] {
        // The first free name when the export ends: what took a name
        // meanwhile (another export, another program) stays as it is.
        done = ExportDatabaseTableToFile(source.FullPath, file,
                                         csv ? TDatabaseTableExportFormat::dtefCSV : TDatabaseTableExportFormat::dtefSQL,
                                         message, TDatabaseExportPublish::depNumberedName, &took);
      });
      if (!done) throw EError("Could not export " + QuotedName(source.Name) + ".");
      // Recorded only after a finished export, so the cancel and failure texts below name just the
      // files that were really written.
      written.push_back(took);
    } catch (const EDbCancelled&) {
      // The person stopped it: the file was not written; what was exported before stays.
      TDbOperationResult r;
      r.Done = !written.empty();
      r.StatusText = "Export of " + QuotedName(source.Name) + " cancelled" +
                     (written.empty() ? "" : "; exported before: " + Join(QuotedNames(written), ", "));
      return r;
    } catch (const EError& error) {
      // The error's own text comes first, followed by the files that were completed and remain in
      // the folder.
      std::string text = error.what();
      if (!written.empty()) text += "\n\nExported before the failure: " + Join(QuotedNames(written), ", ") + ".";
      return Failure("Database table export failed", text, !written.empty());
    }
  }
  TDbOperationResult r;
  r.Done = true;
  // One table: the export's own words, which name the file and its rows.
  r.StatusText = written.size() == 1 ? message
                                     : "Exported " + std::to_string(written.size()) + " database table(s) to " + target +
                                           ": " + Join(QuotedNames(written), ", ");
  return r;
}

// Works in two passes. The first checks the whole selection and counts the scripts, the second
// imports, so an unsuitable third file is refused before the first has changed the database.
TDbOperationResult ImportFilesIntoDatabase(const std::vector<TFileEntry>& sources, const std::string& target,
                                           IDatabaseOperationPrompter& prompter) {
  int sqlFiles = 0;
  for (const TFileEntry& source : sources) {
    struct stat info {};
    // Something that exists but is not a regular file, such as a folder, gets a message naming
    // what it is. A path that stat cannot read falls through to the general refusal below.
    if (StartsWith(source.FullPath, "/") && ::stat(source.FullPath.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
      return Notice("Database import", QuotedName(source.Name) + " is " + EntryKindText(info.st_mode) +
                                           ", not a regular file: only regular CSV and SQL files can be imported "
                                           "into a database.");
    if (!IsLocalFile(source.FullPath))
      return Notice("Database import", "Only local CSV and SQL files can be imported into a database.");
    const std::string lower = ToLowerAscii(source.FullPath);
    if (!EndsWith(lower, ".csv") && !EndsWith(lower, ".sql"))
      return Notice("Database import", "Only .csv and .sql files can be copied into a database target.");
    if (EndsWith(lower, ".sql")) ++sqlFiles;
  }
  // One question covers all the scripts, and a selection of CSV files alone skips it. An answer
  // other than Yes gives up the whole import, including CSV files selected along with the scripts.
  if (sqlFiles > 0 &&
      prompter.Ask("Execute SQL",
                   "Execute " + std::to_string(sqlFiles) + " SQL file(s) against " + DatabasePathDisplayName(target) +
                       "?",
                   false) != TDbPromptAnswer::dpaYes)
    return {};
  int tables = 0, scripts = 0;
  for (const TFileEntry& source : sources) {
    try {
      std::string message;
      if (EndsWith(ToLowerAscii(source.FullPath), ".csv")) {
        std::string table;
        // Only a single file asks for a table name; in a larger selection the import is called
        // without one. Backing out can return an empty result here, because with one file nothing
        // has been imported yet.
        if (sources.size() == 1 && !prompter.AskText("Import CSV to table", "Table name", table)) return {};
        bool done = false;
        prompter.RunWork("Importing " + QuotedName(source.Name) + "...",
                         [&] { done = ImportCsvFileToDatabase(source.FullPath, target, table, message); });
        if (!done) throw EError("Could not import " + QuotedName(source.Name) + ".");
        // Counted after success. The sum of both counters decides Done in the two handlers below.
        ++tables;
      } else {
        bool done = false;
        prompter.RunWork("Executing " + QuotedName(source.Name) + "...",
                         [&] { done = ExecuteSqlFileInDatabase(source.FullPath, target, message); });
        if (!done) throw EError("Could not execute " + QuotedName(source.Name) + ".");
        ++scripts;
      }
    } catch (const EDbCancelled& cancelled) {
      // The person stopped it: the message says what of it stayed (nothing,
      // or what MySQL committed at once); the files before it stay imported.
      TDbOperationResult r = Notice("Database import cancelled", cancelled.what());
      // Counts only the files completed before this one; what the cancelled file itself left
      // behind is told in the message.
      r.Done = tables + scripts > 0;
      r.StatusText = "Import of " + QuotedName(source.Name) + " cancelled";
      return r;
    } catch (const EError& error) {
      // A failing file ends the loop, and the files after it are not tried.
      return Failure("Database import failed", error.what(), tables + scripts > 0);
    }
  }
  TDbOperationResult r;
  r.Done = true;
  r.StatusText = "Database import complete: " + std::to_string(tables) + " CSV table(s), " + std::to_string(scripts) +
                 " SQL file(s).";
  return r;
}

}  // namespace

// One database path on either side is enough. A mixed selection therefore also counts, and
// CopyDatabaseItems is the one to refuse it.
bool IsDatabaseCopy(const std::vector<std::string>& sourcePaths, const std::string& targetPath) {
  if (TLocation::Parse(targetPath).IsDatabase()) return true;
  for (const std::string& path : sourcePaths)
    if (TLocation::Parse(path).IsDatabase()) return true;
  return false;
}

// Picks the direction from where the sources and the target lie: tables to a database are copied,
// tables to another place are exported, and files are imported. The import branch takes its target
// for a database path without testing it, which holds for calls that IsDatabaseCopy approved.
TDbOperationResult CopyDatabaseItems(const std::vector<TFileEntry>& sources, const std::string& targetPath,
                                     IDatabaseOperationPrompter& prompter) {
  // A table selected with a local file gives anyDatabase true and allDatabase false, which is the
  // mix refused below.
  bool anyDatabase = false, allDatabase = true;
  for (const TFileEntry& source : sources) {
    const bool database = TLocation::Parse(source.FullPath).IsDatabase();
    anyDatabase = anyDatabase || database;
    allDatabase = allDatabase && database;
  }
  if (anyDatabase) {
    if (!allDatabase)
      return Notice("Database table copy", "Copy database tables separately from normal files and directories.");
    if (TLocation::Parse(targetPath).IsDatabase())
      return CopyTablesIntoDatabase(sources, NormalizeDatabasePath(targetPath), prompter);
    // The target goes on unchanged, as it is not a database path; ExportTablesToFolder checks that
    // it is a local folder.
    return ExportTablesToFolder(sources, targetPath, prompter);
  }
  return ImportFilesIntoDatabase(sources, NormalizeDatabasePath(targetPath), prompter);
}

// The path decides only the wording of the prompt. What gets made is settled by trying: first a
// database, then, if that is refused, a table.
TDbOperationResult CreateDatabaseItem(const std::string& currentPath, IDatabaseOperationPrompter& prompter,
                                      std::string& createdPath) {
  createdPath.clear();
  std::string caption = "Create database item", prompt = "New name";
  if (DatabasePathShowsTables(currentPath)) caption = "Create table", prompt = "New table name";
  else if (DatabasePathShowsDatabases(currentPath)) caption = "Create database", prompt = "New database name";
  std::string name;
  // A name of only spaces is treated like backing out: an empty result and no error.
  if (!prompter.AskText(caption, prompt, name) || Trim(name).empty()) return {};
  try {
    std::string message;
    TDbOperationResult r;
    int made = 0;
    // CreateDatabaseAtPath returns false for a place that does not list databases, which leads on
    // to the table. Both write to the same message, so after two refusals the reason from the
    // table attempt replaces the first. A connector error throws instead, which skips the second
    // attempt and ends in the handler below.
    prompter.RunWork("Creating " + QuotedName(Trim(name)) + "...", [&] {
      if (CreateDatabaseAtPath(currentPath, name, createdPath, message)) made = 1;
      else if (CreateDatabaseTableAtPath(currentPath, name, createdPath, message)) made = 2;
    });
    if (made == 1) {
      r.Caption = "Create database";
    } else if (made == 2) {
      r.Caption = "Create table";
    } else {
      return Failure(caption, message.empty() ? "Could not create the database item here." : message, false);
    }
    r.Done = true;
    r.Message = message;
    return r;
  } catch (const EError& error) {
    return Failure(caption, "Could not create " + QuotedName(Trim(name)) + ": " + error.what(), false);
  }
}

// Filters the selection, checks that each path resolves to a table, asks once for all of them, and
// only then starts dropping. Nothing is dropped unless the whole selection passes.
TDbOperationResult DropDatabaseTables(const std::vector<TFileEntry>& selection, IDatabaseOperationPrompter& prompter) {
  // Holds pointers into the caller's selection, which must stay unchanged until the function
  // returns.
  std::vector<const TFileEntry*> tables;
  for (const TFileEntry& entry : selection) {
    // Links such as ".." are passed over silently, so a selection of nothing else ends without a
    // question or an error.
    if (entry.IsParentLink || entry.IsDriveLink) continue;
    if (!TLocation::Parse(entry.FullPath).IsDatabase())
      return Notice("Drop table", "Database tables must be deleted separately from files and folders.");
    tables.push_back(&entry);
  }
  if (tables.empty()) return {};
  // A table the listing names in bytes no statement can carry is refused
  // before the question, which would ask about a drop that cannot be done.
  for (const TFileEntry* table : tables) {
    TDatabaseConnectionEntry entry;
    std::string database, name, message;
    // Only the success of the lookup and its message matter here; DropDatabaseTablePath resolves
    // the path again when it drops the table.
    if (!TryResolveDatabaseTablePath(table->FullPath, entry, database, name, message))
      return Failure("Drop table failed", "Could not drop " + QuotedName(table->Name) + ": " + message, false);
  }
  const std::string question =
      tables.size() == 1 ? "Drop database table " + QuotedName(tables[0]->Name) + "? This cannot be undone."
                         : "Drop " + std::to_string(tables.size()) + " selected database tables? This cannot be undone.";
  if (prompter.Ask("Drop table", question, false) != TDbPromptAnswer::dpaYes) return {};
  TDbOperationResult r;
  r.Done = true;
  for (const TFileEntry* table : tables) {
    try {
      std::string message;
      bool dropped = false;
      prompter.RunWork("Dropping table " + QuotedName(table->Name) + "...",
                       [&] { dropped = DropDatabaseTablePath(table->FullPath, message); });
      if (!dropped) throw EError("Could not drop " + QuotedName(table->Name) + ".");
    } catch (const EError& error) {
      // Tables dropped earlier in the loop stay dropped, and those after the failing one are not
      // tried.
      r.IsError = true;
      r.Caption = "Drop table failed";
      r.Message = "Could not drop " + QuotedName(table->Name) + ": " + error.what();
      return r;
    }
  }
  return r;
}

// Builds the path an export asks for. A slash in a table's name would read as a folder, so it
// becomes "_": table a/b exported as ".csv" into /tmp gives /tmp/a_b.csv. Two tables can end up
// with the same name, as a/b and a_b do; the numbered publishing in ExportTablesToFolder keeps
// their files apart.
std::string ExportFileName(const std::string& folder, const std::string& tableName, const std::string& extension) {
  std::string name;
  for (char c : tableName) name += c == '/' ? '_' : c;
  // A line break in a file name breaks the listings and scripts that show it.
  name = Trim(ReplaceControlCharacters(name));
  // Without this an empty name would give a file called just ".csv", and "." would give "..csv".
  if (name.empty() || name == "." || name == "..") name = "table";
  // The table keeps its name; only the file's is cut to what a folder holds.
  return folder + (EndsWith(folder, "/") ? "" : "/") + FitLocalName(name + extension);
}

}  // namespace tarvon::t3
