#include "ViewerPlaylist.h"

#include "ViewerFileAccess.h"
#include "ViewerMode.h"
#include "base/FileIo.h"
#include "base/Strings.h"

#include <optional>
#include <sys/stat.h>

namespace tarvon::viewer {

const std::vector<std::string> kPlaylistExtensions = {".m3u", ".m3u8", ".pls",  ".asx", ".wax", ".wvx",
                                                      ".wpl", ".xspf", ".lst",  ".list", ".txt"};

namespace {

const std::vector<std::string> kLineListExtensions = {".m3u", ".m3u8"};
const std::vector<std::string> kKeyListExtensions = {".pls"};
const std::vector<std::string> kMarkupExtensions = {".asx", ".wax", ".wvx", ".wpl", ".xspf"};
const std::vector<std::string> kPlainListExtensions = {".lst", ".list", ".txt"};

bool IsXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<std::string> ReadPlaylistLines(const std::string& path) {
  std::string data = ReadFileRange(path, 0, kMaxPlaylistBytes);
  if (StartsWith(data, "\xEF\xBB\xBF")) data.erase(0, 3);
  std::vector<std::string> lines = Split(data, '\n');
  for (std::string& line : lines)
    if (!line.empty() && line.back() == '\r') line.pop_back();
  return lines;
}

// The path part of a "file://" URI, or "" for a file on another host.
std::string FileUriPath(const std::string& rest) {
  if (StartsWith(rest, "/")) return DecodePercentEscapes(rest);
  std::size_t slash = rest.find('/');
  std::string host = rest.substr(0, slash);
  if (!EqualsIgnoreCase(host, "localhost") || slash == std::string::npos) return "";
  return DecodePercentEscapes(rest.substr(slash));
}

// The entries of a playlist, or nothing when path is no playlist to expand
// (not a playlist by its extension, too large, or a plain list with a line
// that names no file).
std::optional<std::vector<std::string>> PlaylistEntries(const std::string& path) {
  if (!IsPlaylistExtension(path)) return std::nullopt;
  if (ReadFileStamp(path).Size > kMaxPlaylistBytes) return std::nullopt;
  const std::string folder = ExtractFileDir(path);
  std::vector<std::string> lines = ReadPlaylistLines(path);
  std::vector<std::string> entries;
  // An entry is kept as written (ResolvePlaylistEntry tries it so first: a
  // name may end in a blank); the trimmed line only decides what it is.
  if (HasExtension(path, kLineListExtensions)) {
    for (const std::string& line : lines) {
      std::string t = Trim(line);
      if (!t.empty() && t[0] != '#') entries.push_back(line);
    }
  } else if (HasExtension(path, kKeyListExtensions)) {
    for (const std::string& line : lines) {
      std::string t = Trim(line);
      if (StartsWithIgnoreCase(t, "file") && t.find('=') != std::string::npos)
        entries.push_back(line.substr(line.find('=') + 1));
    }
  } else if (HasExtension(path, kMarkupExtensions)) {
    std::string text = Join(lines, "\n");
    ExtractXmlAttributeValues(text, "href", entries);
    ExtractXmlAttributeValues(text, "src", entries);
    ExtractXmlTagValues(text, "location", entries);
  } else if (HasExtension(path, kPlainListExtensions)) {
    for (const std::string& line : lines) {
      std::string t = Trim(line);
      if (t.empty() || t[0] == '#' || t[0] == ';') continue;
      // One line naming no file makes this an ordinary text file: stop at the
      // first such line instead of resolving the rest of a long log.
      if (ResolvePlaylistEntry(line, folder).empty()) return std::nullopt;
      entries.push_back(line);
    }
    if (entries.empty()) return std::nullopt;
  }
  return entries;
}

// One playlist being expanded: its entries, the next one to take, and the
// size of the target when it began (it is listed itself when it adds nothing).
struct TPlaylistFrame {
  std::string Path, Folder;
  std::vector<std::string> Entries;
  std::size_t Next = 0;
  std::size_t CountBefore = 0;
};

bool Stopped(TStopFlag stop) { return stop && stop->load(); }

void AddResolvedFile(const std::string& resolved, TPathList& target, TVisitedPaths& visited, TStopFlag stop) {
  if (!visited.Visit(resolved)) return;
  if (ExpandPlaylistFile(resolved, target, visited, stop)) return;
  target.Add(resolved);
}

}  // namespace

bool ExpandPlaylistFile(const std::string& path, TPathList& target, TVisitedPaths& visited, TStopFlag stop) {
  std::vector<TPlaylistFrame> frames;
  auto enter = [&](const std::string& playlist) {
    if (frames.size() >= kMaxPlaylistDepth) return false;
    std::optional<std::vector<std::string>> entries = PlaylistEntries(playlist);
    if (!entries) return false;
    frames.push_back({playlist, ExtractFileDir(playlist), std::move(*entries), 0, target.Count()});
    return true;
  };
  if (!enter(path)) return false;
  for (;;) {
    TPlaylistFrame& top = frames.back();
    if (top.Next == top.Entries.size() || Stopped(stop)) {
      const bool grew = target.Count() > top.CountBefore;
      const std::string finished = std::move(top.Path);
      frames.pop_back();
      if (frames.empty()) return grew;
      if (!grew) target.Add(finished);
      continue;
    }
    const std::string resolved = ResolvePlaylistEntry(top.Entries[top.Next++], top.Folder);
    if (resolved.empty() || !visited.Visit(resolved)) continue;
    if (!enter(resolved)) target.Add(resolved);
  }
}

std::vector<std::string> UsableFiles(const std::vector<std::string>& paths, TStopFlag stop) {
  TPathList files;
  for (const std::string& path : paths) {
    if (Stopped(stop)) break;
    AddFileIfUsable(path, files, nullptr, stop);
  }
  return files.Items();
}

bool TVisitedPaths::Visit(const std::string& path) {
  if (!FPaths.insert(path).second) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 || FFiles.insert({st.st_dev, st.st_ino}).second;
}

bool TPathList::Add(const std::string& path) {
  if (!FIndex.insert(path).second) return false;
  FItems.push_back(path);
  return true;
}

void TPathList::Clear() {
  FItems.clear();
  FIndex.clear();
}

bool IsPlaylistExtension(const std::string& path) { return HasExtension(path, kPlaylistExtensions); }

std::string StripOuterQuotes(const std::string& text) {
  std::string t = Trim(text);
  if (t.size() > 1 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front()) return t.substr(1, t.size() - 2);
  return t;
}

std::string DecodePercentEscapes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

void ExtractXmlAttributeValues(const std::string& text, const std::string& name, std::vector<std::string>& output) {
  if (name.empty()) return;
  const std::string lower = ToLowerAscii(text);
  const std::string key = ToLowerAscii(name);
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = lower.find(key, pos);
    if (hit == std::string::npos) return;
    std::size_t i = hit + key.size();
    while (i < text.size() && IsXmlBlank(text[i])) ++i;
    if (i >= text.size() || text[i] != '=') {
      pos = hit + key.size();
      continue;
    }
    ++i;
    while (i < text.size() && IsXmlBlank(text[i])) ++i;
    if (i >= text.size()) return;
    if (text[i] == '"' || text[i] == '\'') {
      std::size_t close = text.find(text[i], i + 1);
      if (close == std::string::npos) return;
      output.push_back(text.substr(i + 1, close - i - 1));
      pos = close + 1;
    } else {
      std::size_t end = i;
      while (end < text.size() && !IsXmlBlank(text[end]) && text[end] != '>') ++end;
      output.push_back(text.substr(i, end - i));
      pos = end;
    }
  }
}

void ExtractXmlTagValues(const std::string& text, const std::string& name, std::vector<std::string>& output) {
  if (name.empty()) return;
  const std::string lower = ToLowerAscii(text);
  const std::string open = "<" + ToLowerAscii(name);
  const std::string close = "</" + ToLowerAscii(name) + ">";
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = lower.find(open, pos);
    if (hit == std::string::npos) return;
    std::size_t gt = lower.find('>', hit);
    if (gt == std::string::npos) return;
    std::size_t end = lower.find(close, gt + 1);
    if (end == std::string::npos) return;
    output.push_back(Trim(std::string_view(text).substr(gt + 1, end - gt - 1)));
    pos = end + close.size();
  }
}

std::string ResolvePlaylistEntry(const std::string& entry, const std::string& baseFolder) {
  // A name as it was read (an argument or a drop from a file manager, a line
  // naming a file whose name ends in a blank or is quoted) is taken as it
  // stands when it names a file: trimmed, it would name its twin or nothing.
  // The forgiving rules for text a person typed come second.
  if (!entry.empty() && entry.find("://") == std::string::npos) {
    const std::string exact = ExpandFileName(StartsWith(entry, "/") || baseFolder.empty() ? entry
                                                                                          : JoinPath(baseFolder, entry));
    if (FileExists(exact)) return exact;
  }
  std::string text = StripOuterQuotes(Trim(entry));
  if (text.empty()) return "";
  if (StartsWithIgnoreCase(text, "file://")) {
    text = FileUriPath(text.substr(7));
    if (text.empty()) return "";
  } else if (text.find("://") != std::string::npos) {
    return "";
  }
  std::string full;
  if (StartsWith(text, "/"))
    full = ExpandFileName(text);
  else if (baseFolder.empty())
    full = ExpandFileName(text);
  else
    full = ExpandFileName(JoinPath(baseFolder, text));
  return FileExists(full) ? full : "";
}

void AddFileIfUsable(const std::string& path, TPathList& target, TVisitedPaths* visited, TStopFlag stop) {
  if (Trim(path).empty()) return;
  TVisitedPaths local;
  TVisitedPaths& seen = visited ? *visited : local;
  std::string resolved = ResolvePlaylistEntry(path, "");
  if (resolved.empty()) return;
  AddResolvedFile(resolved, target, seen, stop);
}

}  // namespace tarvon::viewer
