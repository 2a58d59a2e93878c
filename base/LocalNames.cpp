/*
 * Turns names into local paths in three ways: it finds free numbered names within the length
 * limit, refuses outside names that would lead out of their folder, and maps displayed text back
 * to the byte names on disk. The numbered search leaves the test for a free name to a callback,
 * and the path builders all go through the one segment check. Lengths are counted in bytes, not
 * characters.
 */
#include "LocalNames.h"

#include "Errors.h"
#include "FileIo.h"
#include "Strings.h"

#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace tarvon {

namespace {

// The extension a cut name keeps; a longer "." part is more likely a piece
// of the name itself.
std::string KeptExtension(const std::string& name) {
  const std::string ext = ExtractFileExt(name);
  // A name that is all extension counts as having none, so it is cut like any other name.
  return ext.size() > 32 || ext.size() == name.size() ? std::string() : ext;
}

}  // namespace

std::string FitLocalName(const std::string& name, std::size_t maxBytes) {
  if (name.size() <= maxBytes) return name;
  std::string ext = KeptExtension(name);
  // An extension that would leave no byte for the rest is given up, which also keeps the
  // subtraction below from wrapping around.
  if (ext.size() >= maxBytes) ext.clear();
  // A 260-byte name ending in ".txt" keeps at most 251 bytes of its front, then the 4 of ".txt":
  // 255 at most.
  return TruncateUtf8(name.substr(0, name.size() - ext.size()), maxBytes - ext.size()) + ext;
}

std::string FirstFreeNumberedPath(const std::string& desiredPath,
                                  const std::function<bool(const std::string&)>& isFree, int firstNumber) {
  if (isFree(desiredPath)) return desiredPath;
  const std::string folder = ExtractFileDir(desiredPath);
  const std::string name = ExtractFileName(desiredPath);
  const std::string ext = ExtractFileExt(name);
  const std::string base = name.substr(0, name.size() - ext.size());
  // There is no upper limit: the search ends only when isFree accepts a candidate or throws.
  for (int n = firstNumber;; ++n) {
    const std::string number = " (" + std::to_string(n) + ")";
    std::string candidateName = base + number + ext;
    if (candidateName.size() > kMaxLocalNameBytes) {
      // The number goes in front of the extension that the fitted name kept.
      const std::string fitted = FitLocalName(name, kMaxLocalNameBytes - number.size());
      // An extension over 32 bytes is not kept, so the number then goes at the very end of the cut
      // name.
      const std::string kept = KeptExtension(name);
      const bool keptIt = fitted.size() >= kept.size() && fitted.compare(fitted.size() - kept.size(), kept.size(), kept) == 0;
      // For a 255-byte ASCII name ending in ".txt" and the number " (2)", the name is fitted to
      // 251 bytes; 247 of them, the 4 of the number and the 4 of ".txt" make 255 again.
      candidateName = keptIt ? fitted.substr(0, fitted.size() - kept.size()) + number + kept : fitted + number;
    }
    const std::string candidate = JoinPath(folder, candidateName);
    if (isFree(candidate)) return candidate;
  }
}

std::string UniqueNumberedPath(const std::string& desiredPath) {
  return FirstFreeNumberedPath(desiredPath, [](const std::string& path) { return !PathExists(path); });
}

// A NUL matters because system calls end a path there and would act on a shorter name than the one
// checked.
bool IsSafeLocalName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string CheckedLocalName(const std::string& name, std::string_view what) {
  if (!IsSafeLocalName(name))
    throw EError("The " + std::string(what) + " \"" + name + "\" cannot be saved to a local folder safely.");
  return name;
}

std::string CheckedLocalRelativePath(const std::string& relative, std::string_view what) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    const std::string_view segment =
        std::string_view(relative).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Empty segments fail too, so "", "/a", "a//b" and "a/" are refused, as is "a/../b" at its
    // second segment.
    if (!IsSafeLocalName(segment))
      throw EError("The " + std::string(what) + " \"" + relative + "\" cannot be saved to a local folder safely.");
    if (slash == std::string::npos) return relative;
    start = slash + 1;
  }
}

std::string LocalChildPath(const std::string& folder, const std::string& name) {
  const std::string parent = StripTrailingSlash(folder);
  // The root is turned into an empty parent, so that "/" and "x" give "/x", not "//x".
  return (parent == "/" ? "" : parent) + "/" + CheckedLocalName(name);
}

std::string ReplaceControlCharacters(std::string_view name) {
  std::string out(name);
  // Bytes from 0x80 up stay as they are, so UTF-8 characters survive; the cast keeps a signed char
  // from making them look smaller than 0x20.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  return out;
}

std::string LocalPathFromDisplayText(const std::string& text,
                                     const std::function<std::string(const std::string&)>& display) {
  // Only absolute text is looked up; anything else comes back unchanged.
  if (text.empty() || text[0] != '/') return text;
  std::string path;
  const std::vector<std::string> segments = Split(text.substr(1), '/');
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string& segment = segments[i];
    std::string chosen = segment;
    struct stat st {};
    // A name that exists exactly as written wins without a listing. lstat does not follow links,
    // so a dangling link counts as existing.
    if (!segment.empty() && ::lstat((path + "/" + segment).c_str(), &st) != 0) {
      int matches = 0;
      if (DIR* dir = ::opendir(path.empty() ? "/" : path.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
          const std::string name = entry->d_name;
          // The first match is kept and the count goes on, so that a second name with the same
          // display form shows the text to be ambiguous.
          if (name != "." && name != ".." && display(name) == segment && ++matches == 1) chosen = name;
        }
        ::closedir(dir);
      }
      if (matches != 1) {
        // Nothing to match below a segment that names nothing.
        for (std::size_t j = i; j < segments.size(); ++j) path += "/" + segments[j];
        return path;
      }
    }
    // The real byte name is added, so the next segment is looked up in the folder that exists on
    // disk.
    path += "/" + chosen;
  }
  return path.empty() ? "/" : path;
}

}  // namespace tarvon
