/*
 * Turns the formats a drop may offer into web URLs, local paths, virtual file content or image
 * bytes. Raw bytes are fetched first, then decoded to text where needed, then split and tested,
 * and a format that yields nothing lets the reader try the next. Local files outrank virtual ones:
 * the virtual file functions report nothing when a real path is found. No state is kept between
 * calls, so each reader looks at the data object afresh.
 */
#include "tarvon3/panes/PaneDropFormats.h"

#include "base/FileIo.h"
#include "base/LocalNames.h"
#include "base/PercentEscapes.h"
#include "base/Strings.h"

#include <QMimeData>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>

namespace tarvon::t3 {

namespace {

// A URL line of a format is read exactly as written; the scheme check is the
// whole test, so "www.example.com" (no scheme) is no URL.
constexpr const char* kUrlPrefixes[] = {"http://", "https://", "ftp://", "ftps://"};

// Only CR and LF go, and only at the ends; blanks and inner line breaks stay. Text made of line
// ends alone gives an empty string.
std::string StripLineEnds(std::string text) {
  std::size_t first = 0;
  while (first < text.size() && (text[first] == '\r' || text[first] == '\n')) ++first;
  std::size_t last = text.size();
  while (last > first && (text[last - 1] == '\r' || text[last - 1] == '\n')) --last;
  return text.substr(first, last - first);
}

// FF FE marks little endian and FE FF big endian. The casts matter because plain char may be
// signed, and 0xFF would then never compare equal.
bool StartsWithUtf16Bom(const QByteArray& bytes) {
  return bytes.size() >= 2 && ((static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) ||
                               (static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF));
}

bool HasFormat(const QMimeData* data, const QString& format) { return data && data->hasFormat(format); }

// The local path of one uri-list line, or empty.
std::string LocalPathOfUri(const std::string& line) {
  const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(line), QUrl::StrictMode);
  if (!url.isValid() || !url.isLocalFile()) return "";
  // A file URL naming another host is no file of this machine.
  if (!url.host().isEmpty() && url.host().compare("localhost", Qt::CaseInsensitive) != 0) return "";
  // Unescaped to bytes: a name that is not UTF-8 comes as escapes that no
  // text holds.
  const std::string path = PercentDecodeBytes(url.path(QUrl::FullyEncoded).toStdString());
  // The NUL test comes after decoding because "%00" turns into a real NUL only there, and a C file
  // call would cut the path at it.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return "";
  return StripTrailingSlash(path);
}

}  // namespace

// Keeps one entry per format: a repeated name replaces the bytes but holds its place, so formats()
// lists names in the order they were first set.
void TRawMimeData::SetRaw(const QString& format, const QByteArray& bytes) {
  for (auto& [known, data] : FFormats)
    if (known == format) {
      data = bytes;
      return;
    }
  FFormats.emplace_back(format, bytes);
}

QStringList TRawMimeData::formats() const {
  QStringList list;
  for (const auto& [format, bytes] : FFormats) list << format;
  return list;
}

bool TRawMimeData::hasFormat(const QString& format) const { return formats().contains(format); }

// QMimeData::data() reads through this override. An unknown format gives an invalid QVariant,
// which arrives there as an empty byte array.
QVariant TRawMimeData::retrieveData(const QString& format, QMetaType) const {
  for (const auto& [known, bytes] : FFormats)
    if (known == format) return bytes;
  return {};
}

bool IsLikelyUrl(const std::string& value) {
  const std::string text = Trim(value);
  for (const char* prefix : kUrlPrefixes)
    if (StartsWithIgnoreCase(text, prefix)) return true;
  return false;
}

TStringArray SplitPotentialUrls(const std::string& rawText) {
  TStringArray urls;
  for (const std::string& line : SplitLines(rawText))
    if (IsLikelyUrl(line)) urls.push_back(Trim(line));
  return urls;
}

// Comparison ignores case over the whole URL, and the spelling that came first is the one kept.
void AddUniqueUrl(TStringArray& urls, const std::string& url) {
  const std::string value = Trim(url);
  if (!IsLikelyUrl(value)) return;
  for (const std::string& known : urls)
    if (EqualsIgnoreCase(known, value)) return;
  urls.push_back(value);
}

// The primary list is taken over unchanged, repeats included; only entries from the secondary list
// are tested and checked for duplicates.
TStringArray MergeUrlArrays(const TStringArray& primary, const TStringArray& secondary) {
  TStringArray merged = primary;
  for (const std::string& url : secondary) AddUniqueUrl(merged, url);
  return merged;
}

// Entity names match in any case, so "&AMP;" becomes "&" too. Entities outside the table, such as
// "&nbsp;", stay as written.
std::string HtmlDecodeBasic(const std::string& value) {
  std::string text = value;
  static const std::pair<const char*, const char*> entities[] = {
      {"&amp;", "&"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}};
  for (const auto& [entity, replacement] : entities) {
    const std::size_t length = std::strlen(entity);
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
      if (text.size() - i >= length && EqualsIgnoreCase(std::string_view(text).substr(i, length), entity)) {
        out += replacement;
        i += length;
      } else {
        out += text[i++];
      }
    }
    text = std::move(out);
  }
  return text;
}

TStringArray ExtractUrlsFromHtml(const std::string& html) {
  TStringArray urls;
  // Used for searching only. ASCII lowering keeps every offset, so positions found here also fit
  // html, from which the URL is cut with its case intact.
  const std::string lower = ToLowerAscii(html);
  // Two full passes, so URLs from src come before those from href wherever they stand in the
  // markup.
  for (const char* attribute : {"src=", "href="}) {
    const std::size_t length = std::strlen(attribute);
    std::size_t at = lower.find(attribute);
    while (at != std::string::npos) {
      std::size_t start = at + length;
      while (start < html.size() && static_cast<unsigned char>(html[start]) < '!') ++start;
      std::size_t end;
      if (start < html.size() && (html[start] == '"' || html[start] == '\'')) {
        const char quote = html[start++];
        end = html.find(quote, start);
      } else {
        end = html.find_first_of("\t\n\r >", start);
      }
      // An unclosed quote or a value running to the end of the text takes all that is left.
      if (end == std::string::npos) end = html.size();
      AddUniqueUrl(urls, HtmlDecodeBasic(html.substr(start, end - start)));
      // Resuming at the end of the value keeps this pass from matching inside the URL it has just
      // read.
      at = lower.find(attribute, end);
    }
  }
  return urls;
}

std::string BytesToText(const QByteArray& bytes, bool unicodeText) {
  if (!unicodeText) return QString::fromUtf8(bytes).toStdString();
  // An odd last byte is dropped, as it cannot form a UTF-16 unit.
  const qsizetype units = bytes.size() / 2;
  if (units == 0) return "";
  QString text;
  if (StartsWithUtf16Bom(bytes)) {
    const bool little = static_cast<unsigned char>(bytes[0]) == 0xFF;
    text.reserve(units - 1);
    // Starts at 1 to leave out the byte order mark. FF FE 41 00 has two units; unit 1 gives lo
    // 0x41 and hi 0x00, so "A".
    for (qsizetype i = 1; i < units; ++i) {
      const auto lo = static_cast<unsigned char>(bytes[2 * i + (little ? 0 : 1)]);
      const auto hi = static_cast<unsigned char>(bytes[2 * i + (little ? 1 : 0)]);
      text.append(QChar(static_cast<char16_t>(lo | (hi << 8))));
    }
  } else {
    // With no mark the units are read in the machine's own byte order.
    text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), units);
  }
  return text.toStdString();
}

// True means the format is offered, even with no bytes in it; callers that need content test for
// empty themselves.
bool TryGetDataObjectBytes(const QMimeData* data, const QString& format, QByteArray& bytes) {
  bytes.clear();
  if (!HasFormat(data, format)) return false;
  bytes = data->data(format);
  return true;
}

// False covers a format that is absent, empty, or holds nothing but NULs and line ends. In each
// case text is left empty, so callers may use it without checking the result.
bool DataObjectText(const QMimeData* data, const QString& format, bool unicodeText, std::string& text) {
  text.clear();
  QByteArray bytes;
  if (!TryGetDataObjectBytes(data, format, bytes) || bytes.isEmpty()) return false;
  // A byte order mark overrides the caller's flag, so UTF-16 sent under a plain text format is
  // still read properly.
  std::string decoded = BytesToText(bytes, unicodeText || StartsWithUtf16Bom(bytes));
  // NULs go before the line ends are stripped; otherwise a closing NUL would shield the CR LF in
  // front of it.
  decoded.erase(std::remove(decoded.begin(), decoded.end(), '\0'), decoded.end());
  text = StripLineEnds(std::move(decoded));
  return !text.empty();
}

// Collects from every format rather than stopping at the first, since sources often repeat one URL
// in several. The table order decides the order of the result, and merging removes the repeats.
TStringArray DataObjectUrls(const QMimeData* data) {
  TStringArray urls;
  if (!data) return urls;
  std::string text;
  struct TUrlFormat {
    const char* Format;
    bool Unicode;
    bool Html;
  };
  static const TUrlFormat formats[] = {
      {kMimeUriList, false, false},
      {kMimeMozUrl, true, false},
      {kMimeNetscapeUrl, false, false},
      {kMimeHtml, false, true},
      {"text/plain;charset=utf-8", false, false},
      {"text/plain", false, false},
  };
  for (const TUrlFormat& format : formats) {
    if (!DataObjectText(data, QString::fromLatin1(format.Format), format.Unicode, text)) continue;
    // Keeps only lines that start with a URL scheme, which drops the title line that follows the
    // URL in the Mozilla format.
    TStringArray found = SplitPotentialUrls(text);
    // Markup is searched for attributes only when no line of it is a URL by itself.
    if (format.Html && found.empty()) found = ExtractUrlsFromHtml(text);
    urls = MergeUrlArrays(urls, found);
  }
  return urls;
}

TStringArray LocalPathsFromUriList(const std::string& text) {
  TStringArray paths;
  for (const std::string& raw : SplitLines(text)) {
    const std::string line = Trim(raw);
    if (line.empty() || line.front() == '#') continue;
    const std::string path = LocalPathOfUri(line);
    if (!path.empty()) paths.push_back(path);
  }
  return paths;
}

// A uri-list holding only web URLs yields no path, so the GNOME format still gets its turn.
TStringArray DataObjectDroppedFiles(const QMimeData* data) {
  std::string text;
  if (DataObjectText(data, QString::fromLatin1(kMimeUriList), false, text)) {
    TStringArray paths = LocalPathsFromUriList(text);
    if (!paths.empty()) return paths;
  }
  if (DataObjectText(data, QString::fromLatin1(kMimeGnomeCopiedFiles), false, text)) {
    // The first line says "copy" or "cut"; the rest is a uri-list.
    const std::size_t end = text.find_first_of("\r\n");
    return end == std::string::npos ? TStringArray{} : LocalPathsFromUriList(text.substr(end));
  }
  return {};
}

TStringArray DataObjectVirtualFileNames(const QMimeData* data) {
  // A drop that carries real files is no virtual file, whatever else it offers.
  if (!data || !DataObjectDroppedFiles(data).empty()) return {};
  const bool offered = data->hasFormat(kMimePromiseFileName) || data->hasFormat(kMimePromiseUrl) ||
                       data->hasFormat(kMimeOctetStream);
  if (!offered) return {};
  std::string name;
  // The result can be ignored: on failure name is empty, and the fallback below applies.
  DataObjectText(data, QString::fromLatin1(kMimePromiseFileName), false, name);
  name = Trim(name);
  // At most one name is ever returned, which is why the content readers accept index 0 alone.
  return {name.empty() ? std::string("download-1") : name};
}

// True for names that say nothing about the content, including the "download-1" fallback.
// "download-12" counts; "download-", "download-0" and "download-1.png" do not.
bool IsGenericDroppedVirtualName(const std::string& fileName) {
  const std::string name = ToLowerAscii(Trim(fileName));
  if (name.empty() || name == "download") return true;
  if (!StartsWith(name, "download-") || name.size() == 9) return false;
  const std::string digits = name.substr(9);
  if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) return false;
  return digits.find_first_not_of('0') != std::string::npos;
}

bool TryGetVirtualFileBytes(const QMimeData* data, int index, QByteArray& bytes) {
  bytes.clear();
  if (index != 0 || DataObjectVirtualFileNames(data).empty()) return false;
  // The stream wins whenever it is offered, even if empty; the promised URL's bytes stand in only
  // when there is no stream.
  if (TryGetDataObjectBytes(data, QString::fromLatin1(kMimeOctetStream), bytes)) return true;
  return TryGetDataObjectBytes(data, QString::fromLatin1(kMimePromiseUrl), bytes);
}

bool TryExtractUrlFromVirtualFileContent(const QMimeData* data, int index, std::string& url) {
  url.clear();
  QByteArray bytes;
  if (!TryGetVirtualFileBytes(data, index, bytes) || bytes.isEmpty()) return false;
  std::string text = QString::fromUtf8(bytes).toStdString();
  const TStringArray lines = SplitPotentialUrls(text);
  if (!lines.empty()) {
    url = lines.front();
    return true;
  }
  // Must happen before the lowered copy is made, because offsets found in lower are used on text.
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  const std::string lower = ToLowerAscii(text);
  const std::size_t at = lower.find("url=");
  if (at == std::string::npos) return false;
  const std::size_t start = at + 4;
  const std::size_t end = text.find_first_of("\r\n", start);
  const std::string value = Trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
  if (!IsLikelyUrl(value)) return false;
  url = value;
  return true;
}

// Creates the target's folder first when the path names one. Standard exceptions become false, so
// callers have a single failure to handle.
bool SaveBytesToFile(const QByteArray& bytes, const std::string& targetPath) {
  try {
    const std::string folder = ExtractFileDir(targetPath);
    if (!folder.empty() && !ForceDirectories(folder)) return false;
    return WriteNewFile(targetPath, bytes.toStdString());
  } catch (const std::exception&) {
    return false;
  }
}

bool SaveVirtualFileContent(const QMimeData* data, int index, const std::string& targetPath) {
  QByteArray bytes;
  // Empty content is not refused here, unlike in the URL reader: an offered but empty stream goes
  // on to be saved.
  if (!TryGetVirtualFileBytes(data, index, bytes)) return false;
  return SaveBytesToFile(bytes, targetPath);
}

// Each length test stands before the byte reads it protects, as at() does no checking of its own.
// An empty result means the signature is unknown.
std::string GuessImageExtensionFromBytes(const QByteArray& bytes) {
  auto at = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
  const qsizetype n = bytes.size();
  if (n >= 8 && at(0) == 0x89 && at(1) == 0x50 && at(2) == 0x4E && at(3) == 0x47 && at(4) == 0x0D &&
      at(5) == 0x0A && at(6) == 0x1A && at(7) == 0x0A)
    return ".png";
  if (n >= 3 && at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF) return ".jpg";
  if (n >= 3 && at(0) == 0x47 && at(1) == 0x49 && at(2) == 0x46) return ".gif";
  if (n >= 2 && at(0) == 0x42 && at(1) == 0x4D) return ".bmp";
  // Bytes 4 to 7 are left out because a RIFF header keeps its size there, which differs from file
  // to file.
  if (n >= 12 && at(0) == 0x52 && at(1) == 0x49 && at(2) == 0x46 && at(3) == 0x46 && at(8) == 0x57 &&
      at(9) == 0x45 && at(10) == 0x42 && at(11) == 0x50)
    return ".webp";
  return "";
}

bool TryGetDroppedBrowserImageBytes(const QMimeData* data, QByteArray& bytes, std::string& extension) {
  bytes.clear();
  extension.clear();
  if (!data) return false;
  static const QStringList preferred = {"image/png", "image/jpeg", "image/gif", "image/bmp", "image/webp"};
  QStringList formats = preferred;
  // Other image types follow the preferred ones in the order the source lists them, so they are
  // used only if no preferred type has bytes.
  for (const QString& format : data->formats())
    if (format.startsWith("image/", Qt::CaseInsensitive) && !formats.contains(format, Qt::CaseInsensitive))
      formats.append(format);
  for (const QString& format : formats) {
    QByteArray found;
    if (!TryGetDataObjectBytes(data, format, found) || found.isEmpty()) continue;
    bytes = found;
    // The content decides before the declared type, so JPEG bytes offered as image/png are named
    // ".jpg".
    extension = GuessImageExtensionFromBytes(bytes);
    if (extension.empty()) {
      // Six is the length of "image/". "image/x-bmp;v=1" loses its parameter, then "x-", and ends
      // as ".bmp".
      std::string subtype = ToLowerAscii(format.mid(6).section(';', 0, 0).trimmed().toStdString());
      if (StartsWith(subtype, "x-")) subtype = subtype.substr(2);
      if (subtype == "jpeg" || subtype == "pjpeg" || subtype == "jpg") extension = ".jpg";
      else if (subtype == "gif" || subtype == "bmp" || subtype == "webp") extension = "." + subtype;
      else extension = ".png";
    }
    return true;
  }
  return false;
}

std::string SafeDroppedFileName(const std::string& name) {
  std::string text = name;
  const std::size_t slash = text.find_last_of('/');
  // Cutting to the last part comes before the dot test, so "a/.." is caught as "..".
  if (slash != std::string::npos) text = text.substr(slash + 1);
  text = Trim(ReplaceControlCharacters(text));
  if (text == "." || text == "..") return "";
  // A leading dash could be taken for an option by command line tools: "x/-rf" becomes "_rf".
  if (!text.empty() && text.front() == '-') text.front() = '_';
  return FitLocalName(text);
}

}  // namespace tarvon::t3
