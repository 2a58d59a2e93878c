#pragma once
#include <string>

#include <QByteArray>
#include <QMimeData>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

#include "tarvon3/workspace/WorkspaceModel.h"

// Readers of what another program drops on a pane or puts on the clipboard:
// real files, links, stream-only ("virtual") files and pictures, each taken
// from the X11/freedesktop formats a drag or a clipboard selection carries.
// The pane decides what to do with the values (see PaneDropImport).
//
// Every function is stateless, may be given a null QMimeData, never throws
// and shows nothing: a format that is missing or does not parse gives an
// empty result or false. Text results are UTF-8. A URL here is an absolute
// http, https, ftp or ftps address (scheme compared ignoring case, blanks
// around it trimmed); the URL readers drop everything else.
//
// Formats read:
//   files     "text/uri-list" (file:// URLs without a foreign host), else
//             "x-special/gnome-copied-files" (a "copy" or "cut" line, then
//             the URLs)
//   links     "text/uri-list", "text/x-moz-url" (UTF-16: URL line, title
//             line), "_NETSCAPE_URL", "text/html" (URL lines, else the src
//             and href attributes), "text/plain;charset=utf-8", "text/plain"
//   virtual   the file promise of a Mozilla drag: its name from
//             "application/x-moz-file-promise-dest-filename", its content
//             from "application/octet-stream" when offered, else the
//             promised URL from "application/x-moz-file-promise-url"
//   pictures  "image/png", "image/jpeg", "image/gif", "image/bmp",
//             "image/webp", then any other "image/..." format offered
namespace tarvon::t3 {

inline constexpr const char* kMimeUriList = "text/uri-list";
inline constexpr const char* kMimeGnomeCopiedFiles = "x-special/gnome-copied-files";
inline constexpr const char* kMimeMozUrl = "text/x-moz-url";
inline constexpr const char* kMimeNetscapeUrl = "_NETSCAPE_URL";
inline constexpr const char* kMimeHtml = "text/html";
inline constexpr const char* kMimePromiseFileName = "application/x-moz-file-promise-dest-filename";
inline constexpr const char* kMimePromiseUrl = "application/x-moz-file-promise-url";
inline constexpr const char* kMimeOctetStream = "application/octet-stream";

// Drop data that hands back exactly the bytes it was given, as a drop from
// another program does (QMimeData's own store rewrites "text/uri-list").
class TRawMimeData : public QMimeData {
public:
  void SetRaw(const QString& format, const QByteArray& bytes);
  QStringList formats() const override;
  bool hasFormat(const QString& format) const override;

protected:
  QVariant retrieveData(const QString& format, QMetaType type) const override;

private:
  std::vector<std::pair<QString, QByteArray>> FFormats;
};

// The trimmed value begins with "http://", "https://", "ftp://" or "ftps://".
bool IsLikelyUrl(const std::string& value);
// Every line (LF, CR LF or CR ended) that is a URL, trimmed, in text order.
TStringArray SplitPotentialUrls(const std::string& rawText);
// Appends the trimmed URL unless it is no URL or the list holds it already
// (ignoring case).
void AddUniqueUrl(TStringArray& urls, const std::string& url);
// The first list followed by the new URLs of the second.
TStringArray MergeUrlArrays(const TStringArray& primary, const TStringArray& secondary);
// "&amp;", "&quot;", "&#39;", "&lt;", "&gt;" replaced, in that order,
// each everywhere and ignoring case.
std::string HtmlDecodeBasic(const std::string& value);
// The URL values of every src= attribute, then of every href= attribute,
// decoded and without repeats; relative links are dropped.
TStringArray ExtractUrlsFromHtml(const std::string& html);

// Bytes as text: UTF-16 in host order when unicodeText is set (an odd last
// byte is dropped; a byte-order mark is honoured and removed), else UTF-8
// (bad sequences replaced).
std::string BytesToText(const QByteArray& bytes, bool unicodeText);
// A text format of the data: its bytes as text (UTF-16 also when the bytes
// start with a UTF-16 byte-order mark), every NUL removed, CR and LF stripped
// from both ends. False when the format is missing or the text empty.
bool DataObjectText(const QMimeData* data, const QString& format, bool unicodeText, std::string& text);
// The bytes of a format; true when the format is offered, even with none.
bool TryGetDataObjectBytes(const QMimeData* data, const QString& format, QByteArray& bytes);

// The links of the data, merged over the formats in the order listed above;
// a URL offered by several formats is listed once, at its first place.
TStringArray DataObjectUrls(const QMimeData* data);
// The local paths of the data's file URLs, in their order.
TStringArray DataObjectDroppedFiles(const QMimeData* data);
// The local paths of a uri-list text (CR LF or LF lines, "#" comments, file
// URLs whose host is empty or "localhost"; anything else skipped).
TStringArray LocalPathsFromUriList(const std::string& text);

// The names of the data's virtual files, one per file in index order; an
// unnamed file is "download-<n>" with its one-based index. The names come
// from outside: make them safe with SafeDroppedFileName before use.
TStringArray DataObjectVirtualFileNames(const QMimeData* data);
// True for a name that, trimmed and lower-cased, is empty, "download" or
// "download-" followed by a whole number of at least 1.
bool IsGenericDroppedVirtualName(const std::string& fileName);
// The content of the virtual file with that index.
bool TryGetVirtualFileBytes(const QMimeData* data, int index, QByteArray& bytes);
// The link a virtual file's content holds: its first URL line, else the URL
// after "url=" (an Internet shortcut). False for empty content or no link.
bool TryExtractUrlFromVirtualFileContent(const QMimeData* data, int index, std::string& url);
// Writes the virtual file's content to a new file at targetPath (its folder
// is created); false when it cannot be read or written, or the name is taken.
bool SaveVirtualFileContent(const QMimeData* data, int index, const std::string& targetPath);
// Writes bytes to a new file at targetPath, creating its folder; false when
// the folder or the file cannot be created or written, or the name is taken
// (an existing file is never replaced).
bool SaveBytesToFile(const QByteArray& bytes, const std::string& targetPath);

// ".png", ".jpg", ".gif", ".bmp" or ".webp" by the leading signature; empty
// when none matches.
std::string GuessImageExtensionFromBytes(const QByteArray& bytes);
// The first picture format that yields at least one byte, with its extension
// (from the signature, else from the format's own type).
bool TryGetDroppedBrowserImageBytes(const QMimeData* data, QByteArray& bytes, std::string& extension);

// A name from outside made fit to be one entry of the target folder: only
// its last "/" segment, control characters and a leading "-" replaced by
// "_", blanks trimmed, at most 255 bytes (the extension kept). Empty when
// nothing usable is left ("", ".", "..").
std::string SafeDroppedFileName(const std::string& name);

}  // namespace tarvon::t3
