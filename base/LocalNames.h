#pragma once
#include <functional>
#include <string>
#include <string_view>

// Names for new local items: free numbered variants of a wanted name, and
// the checks every name from outside passes before it becomes part of a
// local path.
namespace tarvon {

// The most bytes one name of a folder may hold on Linux file systems.
inline constexpr std::size_t kMaxLocalNameBytes = 255;
// name cut to fit maxBytes: its extension kept (a last "." part of at most 32
// bytes), the rest cut at the end of a whole UTF-8 character. A name from
// outside (a download's suggested name) that does not fit could never be
// created under its own name.
std::string FitLocalName(const std::string& name, std::size_t maxBytes = kMaxLocalNameBytes);

// A free name for a new item: desiredPath itself, else "name (2).ext",
// "name (3).ext", ... in the same folder (ext as ExtractFileExt gives it,
// name cut so that the numbered form fits kMaxLocalNameBytes); the count
// starts at firstNumber instead where a caller's names begin at 1.
// isFree answers for one candidate; it may also take the name at once (create
// the file exclusively), so that two callers never pick the same one.
std::string FirstFreeNumberedPath(const std::string& desiredPath,
                                  const std::function<bool(const std::string&)>& isFree, int firstNumber = 2);
// The first of those candidates that names nothing on disk (links not followed).
// Nothing is created, so the name is only free at the moment it is chosen.
std::string UniqueNumberedPath(const std::string& desiredPath);

// A name that comes from outside (a server listing, an object key, a
// download header, a drop, an AI answer) taken as one local path segment.
// "", ".", ".." and names holding "/" or NUL are refused: each would name
// the target folder itself, its parent, or a place below another folder.
bool IsSafeLocalName(std::string_view name);
// The name when IsSafeLocalName holds; else throws EError
// "The <what> "<name>" cannot be saved to a local folder safely.".
std::string CheckedLocalName(const std::string& name, std::string_view what = "remote name");
// A relative path from outside ("a/b/c", an object key below a folder)
// whose every segment passes IsSafeLocalName; else throws as CheckedLocalName
// does, naming the whole path.
std::string CheckedLocalRelativePath(const std::string& relative, std::string_view what = "remote name");
// The path of the item name inside folder. Every copy from a location of
// any kind into a local folder names its target here, so a name from outside
// that is empty, ".", ".." or holds "/" or NUL never becomes a local path:
// it throws as CheckedLocalName does.
std::string LocalChildPath(const std::string& folder, const std::string& name);
// Every ASCII control character (0x00-0x1F, 0x7F) of a name from outside as
// "_": a line break or escape in a file name breaks listings, logs and
// scripts that show or read it.
std::string ReplaceControlCharacters(std::string_view name);

// The local path that text, a path as a text field shows it, stands for. A
// name that is not UTF-8 is shown with its bad sequences replaced (display
// gives that form of a byte name), and that text names no file: each segment
// of text that names nothing is looked up among its folder's byte names, and
// the one name whose display form equals it is taken when exactly one does.
// From a segment that matches no name (or several), text goes on as written.
std::string LocalPathFromDisplayText(const std::string& text,
                                     const std::function<std::string(const std::string&)>& display);

}  // namespace tarvon
