/*
 * Sends one prompt, optionally with one selected file, to OpenAI or Gemini and turns the reply
 * into a TAIResult that can be saved to disk. ExecuteAIQuery drives the query: it builds the
 * provider's body, posts it, parses the service's JSON envelope, pulls the model's text out of it
 * and hands that text to ParseAIResult, which parses JSON a second time because the model is told
 * to answer in JSON. SaveAIResultToDirectory is a separate later step that works from the
 * TAIResult alone. No state is kept between calls; failures of the query and the save come back as
 * false with a message.
 */
#include "TarvonAIIntegration.h"

#include "base/Base64.h"
#include "base/FileIo.h"
#include "base/LocalNames.h"
#include "base/GeminiAnswer.h"
#include "base/HttpsClient.h"
#include "base/Strings.h"

#include <QDateTime>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tarvon::t3 {

namespace {

// 256 KiB, the limit for a file sent as text. A .txt of 300000 bytes is over it and is described
// by its metadata instead.
constexpr std::int64_t kMaxInlineTextBytes = 262144;
// 4 MiB, measured on the raw file. Base64 turns every 3 bytes into 4 characters, so an image at
// the limit adds about 5.6 million characters to the request body.
constexpr std::int64_t kMaxInlineImageBytes = 4194304;
// An answer carries text or one text file: anything larger is not read, so
// a runaway answer cannot fill the memory or hold the program while parsed.
constexpr long long kMaxAnswerBytes = 8LL << 20;

// Matched against a lower-cased extension including its dot, so new entries must be written that
// way. The two lists share no extension, which lets ReadSelectedFile treat text and image as
// exclusive.
const std::vector<std::string> kTextExtensions = {
    ".txt", ".md",  ".markdown", ".json", ".yaml", ".yml", ".xml", ".csv", ".tsv", ".ini", ".cfg", ".conf", ".log", ".pas",
    ".pp",  ".inc", ".lpr",      ".lfm",  ".c",    ".cpp", ".h",   ".hpp", ".py",  ".js",  ".ts",  ".html", ".css"};
// Each extension here has its own answer in GuessMimeType; one added only here would be sent as
// application/octet-stream.
const std::vector<std::string> kImageExtensions = {".png", ".jpg", ".jpeg", ".gif", ".bmp", ".webp", ".tif", ".tiff"};

// An exact, case-sensitive comparison: the caller lower-cases first.
bool InList(const std::vector<std::string>& list, const std::string& extension) {
  return std::find(list.begin(), list.end(), extension) != list.end();
}

// One selected file turned into what the model is told: text, an image, or
// the metadata sentence. warning is set (and no part made) when it cannot be read.
struct TSelectedFile {
  // kNone covers two cases that Warning tells apart: no file was asked for (Warning empty) or the
  // file could not be read (Warning set). The body builders therefore test Kind and Warning
  // separately.
  enum TKind { kNone, kText, kImage, kMetadata } Kind = kNone;
  std::string Name, Text, Base64, MimeType, Warning;
};

// The size decides what is sent, so only a file that is inlined is read:
// the metadata of a file of gigabytes costs no reading.
TSelectedFile ReadSelectedFile(const std::string& path, bool include) {
  TSelectedFile file;
  // Not including a file and having a blank path are the same case: kNone without a warning, so
  // the request carries the prompt alone.
  if (!include || Trim(path).empty()) return file;
  file.Name = ExtractFileName(path);
  const std::string extension = ToLowerAscii(ExtractFileExt(path));
  const bool text = InList(kTextExtensions, extension), image = InList(kImageExtensions, extension);
  struct stat st {};
  // Only a missing file gets its own sentence here. Any other stat failure goes on to the read
  // below, whose exception supplies the reason.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    file.Warning = "Selected file could not be read: The selected file no longer exists.";
    return file;
  }
  TBoundedFileRead read;
  try {
    // The limit follows the type. Every other type gets -1, below any possible size, so its
    // content is not wanted and only read.Size is used.
    read = ReadFileIfAtMost(path, text ? kMaxInlineTextBytes : image ? kMaxInlineImageBytes : -1);
  } catch (const std::exception& e) {
    file.Warning = std::string("Selected file could not be read: ") + e.what();
    return file;
  }
  // The type alone is not enough: a text or image file over its limit has read.Read false and
  // falls through to the metadata branch.
  if (text && read.Read) {
    file.Kind = TSelectedFile::kText;
    file.Text = "Selected file (" + file.Name + "):\r\n" + read.Bytes;
  } else if (image && read.Read) {
    file.Kind = TSelectedFile::kImage;
    file.MimeType = GuessMimeType(path);
    file.Base64 = Base64Encode(read.Bytes);
  } else {
    file.Kind = TSelectedFile::kMetadata;
    // Uses the extension as the file spells it, not the lower-cased copy used for matching.
    file.Text = "Selected file metadata: name=" + file.Name + " size=" + std::to_string(read.Size) +
                " bytes extension=" + ExtractFileExt(path) +
                ". The file was not inlined because it is too large or not a supported text/image type.";
  }
  return file;
}

// Only a failure to reach the service fails here: an answer with an error
// status still has its body read, which then yields no text.
bool PostQuery(const THttpsRequest& request, std::string& answer, std::string& errorMessage) {
  // Turns the exception into a message and a false return, which keeps the promise that
  // ExecuteAIQuery reports a failed request without throwing.
  try {
    answer = PostHttps(request).Body;
    return true;
  } catch (const std::exception& e) {
    errorMessage = e.what();
    return false;
  }
}

}  // namespace

const char* const AIResponseInstruction =
    "You are helping inside a desktop file manager. Respond with JSON only, no markdown fences. Use exactly one of "
    "these shapes: {\"kind\":\"text\",\"text\":\"...\"} or "
    "{\"kind\":\"file\",\"fileName\":\"example.txt\",\"content\":\"...\"}.\r\n"
    "If the user asks for a created or edited file, return kind=file with UTF-8 text content. If a normal answer is "
    "better, return kind=text. Keep filenames safe and relative.";

std::string AIProviderDisplayName(TAIProvider provider) {
  switch (provider) {
    case TAIProvider::apOpenAI: return "OpenAI";
    case TAIProvider::apGemini: return "Gemini";
  }
  return "AI";
}

// Derived from the list instead of testing the keys again, so the two answers cannot disagree
// about what counts as a set key.
bool HasAnyAIProvider(const TTarvonAppSettings& settings) { return !AvailableAIProviders(settings).empty(); }

std::vector<TAIProvider> AvailableAIProviders(const TTarvonAppSettings& settings) {
  std::vector<TAIProvider> providers;
  if (!Trim(settings.OpenAIKey).empty()) providers.push_back(TAIProvider::apOpenAI);
  if (!Trim(settings.GeminiKey).empty()) providers.push_back(TAIProvider::apGemini);
  return providers;
}

// Looks at the name only and never opens the file. ReadSelectedFile calls it just for the types in
// kImageExtensions; the .pdf answer is for other callers, since a PDF is not inlined there.
std::string GuessMimeType(const std::string& path) {
  const std::string extension = ToLowerAscii(ExtractFileExt(path));
  if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
  if (extension == ".png") return "image/png";
  if (extension == ".gif") return "image/gif";
  if (extension == ".bmp") return "image/bmp";
  if (extension == ".webp") return "image/webp";
  if (extension == ".tif" || extension == ".tiff") return "image/tiff";
  if (extension == ".pdf") return "application/pdf";
  return "application/octet-stream";
}

// Runs twice on a file answer, in ParseAIResult and again in SaveAIResultToDirectory. Separators
// are replaced before leading dots are stripped: "../a:b.txt" becomes ".._a_b.txt" and then
// "_a_b.txt". A name made of dots alone, such as "..", gives "", which callers must treat as
// having no name.
std::string SanitizedFileName(const std::string& name) {
  std::string result = ReplaceControlCharacters(Trim(name));
  for (char& c : result)
    if (std::strchr("\\/:*?\"<>|", c) != nullptr) c = '_';
  // Answers come from outside: a name must neither hide the file nor name
  // the folder itself or its parent.
  const std::size_t start = result.find_first_not_of('.');
  // A name longer than a folder can hold is cut to fit, its extension kept.
  return start == std::string::npos ? std::string() : FitLocalName(Trim(result.substr(start)));
}

// The user message holds the prompt first, then what ReadSelectedFile made of the file. At most
// one of text, metadata, image or warning follows, because a warning is set only while Kind is
// still kNone.
Json BuildOpenAIQueryBody(const std::string& prompt, const std::string& selectedFilePath, bool includeSelectedFile) {
  Json content = Json::array();
  content.push_back(Json {{"type", "input_text"}, {"text", prompt}});
  const TSelectedFile file = ReadSelectedFile(selectedFilePath, includeSelectedFile);
  if (file.Kind == TSelectedFile::kText || file.Kind == TSelectedFile::kMetadata)
    content.push_back(Json {{"type", "input_text"}, {"text", file.Text}});
  if (file.Kind == TSelectedFile::kImage) {
    // The image part has no field for a name, so a text part in front of it tells the model which
    // file it is looking at.
    content.push_back(Json {{"type", "input_text"}, {"text", "Selected file image: " + file.Name}});
    // The image travels inside the request as a data URL, for example "data:image/png;base64,"
    // followed by the encoded bytes; nothing is uploaded separately.
    content.push_back(Json {{"type", "input_image"},
                            {"image_url", "data:" + file.MimeType + ";base64," + file.Base64},
                            {"detail", "auto"}});
  }
  // A file that cannot be read does not stop the query: the model is told about it and the prompt
  // is still answered.
  if (!file.Warning.empty()) content.push_back(Json {{"type", "input_text"}, {"text", file.Warning}});
  Json body = Json::object();
  body["model"] = "gpt-5-mini";
  body["instructions"] = AIResponseInstruction;
  // The array is spelled out because the input is a list of messages, even when it holds a single
  // one.
  body["input"] = Json::array({Json {{"role", "user"}, {"content", content}}});
  return body;
}

// Mirrors BuildOpenAIQueryBody in Gemini's shape, so a change to how files are presented belongs
// in both. The model is not named in this body; ExecuteAIQuery puts it in the URL.
Json BuildGeminiQueryBody(const std::string& prompt, const std::string& selectedFilePath, bool includeSelectedFile) {
  Json parts = Json::array();
  parts.push_back(Json {{"text", prompt}});
  const TSelectedFile file = ReadSelectedFile(selectedFilePath, includeSelectedFile);
  if (file.Kind == TSelectedFile::kText || file.Kind == TSelectedFile::kMetadata) parts.push_back(Json {{"text", file.Text}});
  if (file.Kind == TSelectedFile::kImage) {
    parts.push_back(Json {{"text", "Selected image file: " + file.Name}});
    // Gemini takes the bare Base64 text with the MIME type beside it, not a data URL.
    parts.push_back(Json {{"inline_data", Json {{"mime_type", file.MimeType}, {"data", file.Base64}}}});
  }
  if (!file.Warning.empty()) parts.push_back(Json {{"text", file.Warning}});
  Json body = Json::object();
  body["system_instruction"] = Json {{"parts", Json::array({Json {{"text", AIResponseInstruction}}})}};
  body["contents"] = Json::array({Json {{"role", "user"}, {"parts", parts}}});
  // Asks the service itself for JSON output, on top of the instruction text, since ParseAIResult
  // rejects anything else.
  body["generationConfig"] = Json {{"responseMimeType", "application/json"}};
  return body;
}

// Tries the top-level output_text first, then walks output, its items and their content parts. The
// first text that is not blank is returned trimmed; later parts are not appended to it.
std::string ExtractOpenAIText(const Json& answer) {
  const std::string direct = Trim(JsonText(answer, "output_text"));
  if (!direct.empty()) return direct;
  auto output = answer.find("output");
  if (output == answer.end() || !output->is_array()) return "";
  for (const Json& item : *output) {
    // Each level is checked for its type before it is searched, so an item of another shape, such
    // as one without a content array, is passed over instead of ending the search.
    if (!item.is_object()) continue;
    auto content = item.find("content");
    if (content == item.end() || !content->is_array()) continue;
    for (const Json& part : *content) {
      if (!part.is_object()) continue;
      const std::string type = JsonText(part, "type");
      if (!EqualsIgnoreCase(type, "output_text") && !EqualsIgnoreCase(type, "text")) continue;
      const std::string text = Trim(JsonText(part, "text"));
      if (!text.empty()) return text;
    }
  }
  return "";
}

std::string ExtractGeminiText(const Json& answer) { return GeminiAnswerText(answer); }

// Until the text has proved to be a JSON object, result keeps what the caller had in it. After
// that it is reset, so on a missing file name it is already partly filled and must not be used.
bool ParseAIResult(const std::string& text, TAIResult& result, std::string& errorMessage) {
  Json object;
  std::string reason;
  if (!TryParseJson(text, object, reason)) {
    errorMessage = "The AI response was not valid JSON: " + reason + ".";
    return false;
  }
  if (!object.is_object()) {
    errorMessage = "The AI response did not contain a JSON object.";
    return false;
  }
  // A missing kind counts as text, and so does any value other than "file" once trimmed and
  // lower-cased. {"text":"hi"} is thus accepted, and " File " is taken as a file.
  const std::string kind = ToLowerAscii(Trim(object.contains("kind") ? JsonText(object, "kind") : "text"));
  result = TAIResult {};
  if (kind == "file") {
    result.Kind = TAIQueryResponseKind::aqrFile;
    result.FileName = SanitizedFileName(JsonText(object, "fileName"));
    result.Content = JsonText(object, "content");
    // Tested after sanitizing, so a name like ".." that shrinks to nothing is refused just like an
    // absent one.
    if (result.FileName.empty()) {
      errorMessage = "The AI file response did not include a valid file name.";
      return false;
    }
    return true;
  }
  result.Kind = TAIQueryResponseKind::aqrText;
  result.Content = JsonText(object, "text");
  // Accepts a model that mixes the two shapes: {"kind":"text","content":"hi"} yields "hi".
  if (Trim(result.Content).empty()) result.Content = JsonText(object, "content");
  return true;
}

bool ExecuteAIQuery(const TTarvonAppSettings& settings, TAIProvider provider, const std::string& prompt,
                    const std::string& selectedFilePath, bool includeSelectedFile, TAIResult& result,
                    std::string& errorMessage, std::function<bool()> cancelled) {
  // The enum is an int underneath and can hold other values. Refusing them before the file is read
  // or a request is sent also lets the single openAI flag below stand for the provider.
  if (provider != TAIProvider::apOpenAI && provider != TAIProvider::apGemini) {
    errorMessage = "Unknown AI provider.";
    return false;
  }
  const bool openAI = provider == TAIProvider::apOpenAI;
  const std::string name = openAI ? "OpenAI" : "Gemini";
  THttpsRequest request;
  request.IdleTimeoutSeconds = AIServiceIdleTimeoutSeconds;
  request.MaxBodyBytes = kMaxAnswerBytes;
  request.Cancelled = std::move(cancelled);
  request.Headers.emplace_back("Content-Type", "application/json");
  if (openAI) {
    request.Url = JoinUrl(settings.OpenAIBaseUrl, "/v1/responses");
    // The key is trimmed exactly as AvailableAIProviders trims it to decide whether it is set, so
    // blanks pasted around it do not reach the header.
    request.Headers.emplace_back("Authorization", "Bearer " + Trim(settings.OpenAIKey));
    // The selected file is read here, while the body is built, so its content is that of the
    // moment of sending.
    request.Body = DumpCompactJson(BuildOpenAIQueryBody(prompt, selectedFilePath, includeSelectedFile));
  } else {
    request.Url = JoinUrl(settings.GeminiBaseUrl, "/v1beta/models/gemini-2.5-flash:generateContent");
    request.Headers.emplace_back("x-goog-api-key", Trim(settings.GeminiKey));
    request.Body = DumpCompactJson(BuildGeminiQueryBody(prompt, selectedFilePath, includeSelectedFile));
  }
  std::string body;
  if (!PostQuery(request, body, errorMessage)) return false;
  // The parser's message names the place only: an answer of megabytes never
  // ends up in a message box.
  Json answer;
  // A body that is not JSON, for example an HTML error page from a proxy, ends here.
  try {
    answer = ParseJson(body);
  } catch (const std::exception& e) {
    errorMessage = e.what();
    return false;
  }
  if (!answer.is_object()) {
    errorMessage = "The " + name + " response was not a JSON object.";
    return false;
  }
  const std::string text = openAI ? ExtractOpenAIText(answer) : ExtractGeminiText(answer);
  // A JSON error body from the service has no model text, so it is reported with this message.
  if (text.empty()) {
    errorMessage = name + " returned an empty response.";
    return false;
  }
  return ParseAIResult(text, result, errorMessage);
}

bool SaveAIResultToDirectory(const std::string& directory, const TAIResult& result, std::string& savedPath,
                             std::string& errorMessage) {
  // Cleared first, so after any failure the caller finds an empty path and not one from an earlier
  // save.
  savedPath.clear();
  const std::string folder = Trim(directory);
  if (!DirectoryExists(folder)) {
    errorMessage = "The current pane is not pointing at a writable directory.";
    return false;
  }
  // Sanitized again because a TAIResult is a plain struct that need not come from ParseAIResult. A
  // text result has no name and takes the generated one below, which is exact to the second; two
  // saves within one second are told apart by the counter.
  std::string name = result.Kind == TAIQueryResponseKind::aqrFile ? SanitizedFileName(result.FileName) : "";
  if (name.empty())
    name = "ai_response_" + QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss").toStdString() + ".txt";
  std::string text;
  for (std::size_t i = 0; i < result.Content.size(); ++i) {
    const char c = result.Content[i];
    // Either character starts a line break, and a CR directly followed by LF is consumed as one.
    // "a\r\nb\rc\n" becomes "a\r\nb\r\nc\r\n".
    if (c == '\r' || c == '\n') {
      text += "\r\n";
      if (c == '\r' && i + 1 < result.Content.size() && result.Content[i + 1] == '\n') ++i;
    } else {
      text.push_back(c);
    }
  }
  // The size test must come first: with fewer than two characters, size() - 2 would wrap around
  // and compare would throw. Empty content is saved as one line break.
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) text += "\r\n";
  // A new file, created exclusively: another file that appears under the
  // chosen name in the meantime makes the next counter be tried instead of
  // being overwritten.
  try {
    savedPath = FirstFreeNumberedPath(
        JoinPath(folder, name), [&](const std::string& target) { return WriteNewFile(target, text, 0644); }, 1);
  } catch (const std::exception& e) {
    errorMessage = e.what();
    return false;
  }
  return true;
}

}  // namespace tarvon::t3
