/*
 * Finds and starts desktop programs for files and web addresses. The simple way hands a path or
 * address to xdg-open. The other way collects the .desktop entries that declare a MIME type, turns
 * the Exec value of the chosen one into argument lists and starts a process for each list.
 * Arguments are passed as separate strings from start to end and no shell is involved, so blanks
 * or quotes in a path need no escaping. Entries are read afresh on each call and nothing is kept
 * between calls.
 */
#include "DesktopOpen.h"

#include "base/AppDirs.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/Strings.h"

#include <QDirIterator>
#include <QFile>
#include <QMimeDatabase>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace tarvon::platform {

namespace {
void StartOpener(const std::string& argument) {
  const std::string opener = FindExecutableOnPath("xdg-open");
  if (opener.empty()) throw EError("No desktop opener (xdg-open) was found.");
  StartDetachedProcess(opener, {argument});
}
}  // namespace

void OpenWithDefaultApplication(const std::string& path) {
  // An absolute path never starts with "-", so the opener cannot take it for an option.
  if (path.empty() || path[0] != '/') throw EError("Cannot open \"" + path + "\": not an absolute path.");
  StartOpener(path);
}

void OpenUrlInBrowser(const std::string& url) {
  // The scheme check also keeps the address from being read as an option.
  if (!StartsWithIgnoreCase(url, "http://") && !StartsWithIgnoreCase(url, "https://"))
    throw EError("Cannot open \"" + url + "\": not a web address.");
  StartOpener(url);
}

namespace {

// Lists the folders by priority, the user's own first, since ApplicationsForMimeType lets the
// first entry of an id win. Relative paths are skipped: an XDG_DATA_HOME that does not start with
// "/" falls back to .local/share under the home folder.
std::vector<std::string> ApplicationFolders() {
  std::vector<std::string> folders;
  const char* home = std::getenv("XDG_DATA_HOME");
  folders.push_back((home && *home == '/' ? std::string(home) : HomeDir() + "/.local/share") + "/applications");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  const std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  std::size_t start = 0;
  // With <= the piece after the last colon is handled as well. "/a::/b" gives /a/applications and
  // /b/applications, and the empty piece between the colons is dropped.
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(':', start), list.size());
    const std::string folder = list.substr(start, end - start);
    if (!folder.empty() && folder[0] == '/') folders.push_back(StripTrailingSlash(folder) + "/applications");
    start = end + 1;
  }
  return folders;
}

// The value escapes of the desktop-entry format: \s \n \t \r \\.
std::string UnescapeValue(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char next = value[++i];
    out += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
  }
  return out;
}

struct TEntryFields {
  std::string Type, Name, Exec, MimeTypes, NoDisplay, Hidden;
};

// A file that cannot be opened gives empty fields, which the caller then rejects because Type is
// not "Application". Only the main group counts, so the Name and Exec of an extra action group
// further down do not replace the program's own.
TEntryFields ReadDesktopEntry(const std::string& file) {
  TEntryFields fields;
  QFile in(QString::fromStdString(file));
  if (!in.open(QIODevice::ReadOnly)) return fields;
  bool inMainGroup = false;
  while (!in.atEnd()) {
    const std::string line = Trim(in.readLine().toStdString());
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    const std::size_t eq = line.find('=');
    if (!inMainGroup || eq == std::string::npos) continue;
    // Keys are compared whole, so a translated name such as Name[de] is passed over and the plain
    // Name is used.
    const std::string key = Trim(line.substr(0, eq));
    // MimeTypes is stored without undoing escapes, since the caller still has to split it at the
    // semicolons.
    const std::string value = Trim(line.substr(eq + 1));
    if (key == "Type") fields.Type = value;
    else if (key == "Name") fields.Name = UnescapeValue(value);
    else if (key == "Exec") fields.Exec = UnescapeValue(value);
    else if (key == "MimeType") fields.MimeTypes = value;
    else if (key == "NoDisplay") fields.NoDisplay = value;
    else if (key == "Hidden") fields.Hidden = value;
  }
  return fields;
}

struct TExecToken {
  std::string Text;
  bool Quoted = false;
};

// The Exec value's quoting: blanks split arguments; inside double quotes a
// backslash escapes one of " ` $ \.
bool SplitExec(const std::string& exec, std::vector<TExecToken>& tokens) {
  // Quoted is set for the whole token as soon as any part of it was in quotes: a"b c" becomes the
  // one token ab c, marked as quoted. DesktopExecArgumentLists relies on this mark to leave field
  // codes in such a token alone.
  TExecToken current;
  bool inToken = false, inQuotes = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (inQuotes) {
      if (c == '"') inQuotes = false;
      else if (c == '\\' && i + 1 < exec.size()) current.Text += exec[++i];
      else current.Text += c;
    } else if (c == '"') {
      // Opening a quote starts a token even if no character follows, so "" remains as an empty
      // argument.
      inQuotes = inToken = current.Quoted = true;
    } else if (c == ' ' || c == '\t') {
      if (inToken) tokens.push_back(current);
      current = {};
      inToken = false;
    } else {
      current.Text += c;
      inToken = true;
    }
  }
  // An unclosed quote makes the value unusable, because it is not clear where the argument should
  // have ended.
  if (inQuotes) return false;
  if (inToken) tokens.push_back(current);
  return !tokens.empty();
}

}  // namespace

std::string MimeTypeOfPath(const std::string& path) {
  if (DirectoryExists(path)) return "inode/directory";
  return QMimeDatabase().mimeTypeForFile(QString::fromStdString(path)).name().toStdString();
}

std::vector<TDesktopApplication> ApplicationsForMimeType(const std::string& mimeType) {
  // The requested type is put in by itself, since the list of ancestors does not contain it.
  std::set<std::string> wanted{mimeType};
  const QMimeType type = QMimeDatabase().mimeTypeForName(QString::fromStdString(mimeType));
  for (const QString& ancestor : type.allAncestors()) wanted.insert(ancestor.toStdString());
  std::set<std::string> seenIds;
  std::vector<TDesktopApplication> found;
  for (const std::string& folder : ApplicationFolders()) {
    const QString root = QString::fromStdString(folder);
    QDirIterator it(root, {"*.desktop"}, QDir::Files, QDirIterator::Subdirectories);
    std::vector<std::string> files;
    while (it.hasNext()) files.push_back(it.next().toStdString());
    // The iterator promises no order. Sorting settles which file wins when two give the same id:
    // a-b.desktop comes before a/b.desktop, because "-" sorts before "/".
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
      // Cuts off the folder and its slash, so kde/view.desktop below it becomes the id
      // kde-view.desktop.
      std::string id = file.substr(folder.size() + 1);
      std::replace(id.begin(), id.end(), '/', '-');
      // The id is taken before the entry is read or judged. A user's entry with Hidden=true
      // therefore also removes the system entry of the same id.
      if (!seenIds.insert(id).second) continue;
      const TEntryFields fields = ReadDesktopEntry(file);
      if (fields.Type != "Application" || fields.Exec.empty() || fields.NoDisplay == "true" || fields.Hidden == "true")
        continue;
      bool matches = false;
      // These lists usually end in a semicolon, which leaves an empty last piece that must not
      // count as a type.
      for (const std::string& listed : Split(fields.MimeTypes, ';'))
        if (!Trim(listed).empty() && wanted.count(Trim(listed))) matches = true;
      if (matches) found.push_back({id, fields.Name.empty() ? id : fields.Name, file, fields.Exec});
    }
  }
  std::sort(found.begin(), found.end(), [](const TDesktopApplication& a, const TDesktopApplication& b) {
    return CompareIgnoreCase(a.Name, b.Name) < 0;
  });
  return found;
}

std::optional<TDesktopApplication> DefaultApplicationForMimeType(const std::string& mimeType) {
  const std::string xdgMime = FindExecutableOnPath("xdg-mime");
  if (xdgMime.empty()) return std::nullopt;
  std::string id;
  try {
    TProcessOptions options;
    // Limits the wait to five seconds, so a hanging xdg-mime does not hold the caller for longer.
    options.TimeoutMs = 5000;
    const TProcessResult result = RunProcess(xdgMime, {"query", "default", mimeType}, options);
    if (result.ExitCode != 0) return std::nullopt;
    // Only the first line of the output is taken as the id.
    id = Trim(Split(result.StdOut, '\n').front());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Going through the filtered list, rather than reading the named file, rejects a default that is
  // hidden or does not declare the type. Ids are unique in that list, so at most one entry fits.
  for (const TDesktopApplication& application : ApplicationsForMimeType(mimeType))
    if (!id.empty() && application.Id == id) return application;
  return std::nullopt;
}

std::vector<std::vector<std::string>> DesktopExecArgumentLists(const TDesktopApplication& application,
                                                              const std::vector<std::string>& paths) {
  std::vector<TExecToken> tokens;
  if (!SplitExec(application.Exec, tokens)) return {};
  // Decides how the paths are spread over runs. For /a and /b, "view %F" gives one run, view /a
  // /b; "view %f" gives two, view /a and view /b; plain "view" gives one run with both paths added
  // at the end.
  enum class TFileCode { None, One, All } code = TFileCode::None;
  for (const TExecToken& token : tokens) {
    if (token.Quoted) continue;
    if (token.Text == "%f" || token.Text == "%u") code = TFileCode::One;
    else if (token.Text == "%F" || token.Text == "%U") code = TFileCode::All;
  }
  const auto build = [&](const std::vector<std::string>& files) {
    std::vector<std::string> arguments;
    for (const TExecToken& token : tokens) {
      // The paths go in as arguments of their own and skip the expansion below, so a percent sign
      // in a file name stays as it is.
      if (!token.Quoted && (token.Text == "%f" || token.Text == "%u" || token.Text == "%F" || token.Text == "%U")) {
        arguments.insert(arguments.end(), files.begin(), files.end());
        continue;
      }
      // %c and %k give the entry's name and file; other codes (%i without an
      // icon, the deprecated ones) vanish; "%%" is a percent sign.
      std::string text;
      for (std::size_t i = 0; i < token.Text.size(); ++i) {
        // Quoted tokens are copied character by character, and so is a percent sign at the very
        // end. Otherwise the character after the sign picks the replacement: 50%% becomes 50%.
        if (token.Text[i] != '%' || token.Quoted || i + 1 == token.Text.size()) {
          text += token.Text[i];
          continue;
        }
        const char code = token.Text[++i];
        if (code == '%') text += '%';
        else if (code == 'c') text += application.Name;
        else if (code == 'k') text += application.DesktopFile;
      }
      // An unquoted token that expands to nothing, such as %i, is left out, while a quoted empty
      // one is an argument the entry asked for.
      if (!text.empty() || token.Quoted) arguments.push_back(text);
    }
    if (code == TFileCode::None) arguments.insert(arguments.end(), files.begin(), files.end());
    return arguments;
  };
  std::vector<std::vector<std::string>> runs;
  // With no paths at all a %f entry takes the other branch, so the program still gets one run
  // without a file; this loop would give none.
  if (code == TFileCode::One && paths.size() > 1) {
    for (const std::string& path : paths) runs.push_back(build({path}));
  } else {
    runs.push_back(build(paths));
  }
  return runs;
}

void OpenWithApplication(const TDesktopApplication& application, const std::vector<std::string>& paths) {
  // All paths are checked before the first start, so a bad one later in the list does not leave
  // some files already opened.
  for (const std::string& path : paths)
    if (path.empty() || path[0] != '/') throw EError("Cannot open \"" + path + "\": not an absolute path.");
  const auto runs = DesktopExecArgumentLists(application, paths);
  if (runs.empty() || runs.front().empty())
    throw EError("The program entry " + application.DesktopFile + " has no usable command.");
  for (const std::vector<std::string>& run : runs) {
    std::string program = run.front();
    // A relative program name is looked up on PATH, never in the current folder.
    if (program.empty() || program[0] != '/') program = FindExecutableOnPath(program);
    if (program.empty()) throw EError("The program \"" + run.front() + "\" of " + application.Name + " was not found.");
    // The program's name is left out of the argument list, as it is passed separately.
    StartDetachedProcess(program, std::vector<std::string>(run.begin() + 1, run.end()));
  }
}

}  // namespace tarvon::platform
