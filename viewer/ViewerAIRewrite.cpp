/*
 * Sends a file and a person's request to OpenAI or Gemini, turns the model's text back into file
 * bytes and puts those over the file or into a new one. RequestAIRewrite returns the text,
 * DecodeReplacementFromModelText takes the bytes out of it, PrepareAIReplacement compares them
 * with what was sent and may build a review, and ApplyAIReplacement asks and writes. The
 * TFileAsRead from ReadFileToSend travels along, because the review, the check before writing and
 * the mode of a new file rest on it.
 */
#include "ViewerAIRewrite.h"

#include "ViewerMode.h"
#include "ViewerReplacementKind.h"
#include "base/Base64.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/GeminiAnswer.h"
#include "base/HttpsClient.h"
#include "base/Json.h"
#include "base/LocalNames.h"
#include "base/PartFile.h"
#include "base/Strings.h"

#include <QThread>

namespace tarvon::viewer {

namespace {

// The parser's message names the place only: an answer of megabytes never
// ends up in a message box.
Json ParseServiceAnswer(const std::string& body, const char* unexpected) {
  const Json answer = ParseJson(body);
  // "[]" is valid JSON and passes ParseJson, but the extractors look up keys and need an object.
  if (!answer.is_object()) throw EError(unexpected);
  return answer;
}

}  // namespace

// Goes by the name alone, text extensions first. The result reaches both providers in the
// instruction, and Gemini also as the attachment's mime_type.
std::string CurrentFileMimeType(const std::string& path) {
  if (HasExtension(path, kTextExtensions)) return "text/plain";
  const std::pair<std::vector<std::string>, const char*> types[] = {
      {{".jpg", ".jpeg"}, "image/jpeg"}, {{".png"}, "image/png"},   {{".gif"}, "image/gif"},
      {{".bmp"}, "image/bmp"},           {{".webp"}, "image/webp"}, {{".tif", ".tiff"}, "image/tiff"},
      {{".pdf"}, "application/pdf"},
  };
  for (const auto& [extensions, type] : types)
    if (HasExtension(path, extensions)) return type;
  return "application/octet-stream";
}

// DecodeReplacementFromModelText accepts just the reply format asked for here: the keys "encoding"
// and "contentBase64" and the value "base64" have to change in both places together.
std::string BuildAIInstruction(const std::string& path, const std::string& prompt, const std::string& mimeType) {
  const std::vector<std::string> lines = {
      "You are editing a file that will immediately replace the existing file on disk.",
      "File name: " + ExtractFileName(path),
      "MIME type: " + mimeType,
      "Apply the user's request to the attached file and return only a JSON object.",
      "The JSON object must contain exactly these keys:",
      "encoding: the string \"base64\"",
      "contentBase64: the complete replacement file contents in base64",
      "Do not wrap the JSON in markdown fences. Do not explain anything. Preserve the existing file format unless "
      "the user explicitly requests a different format.",
      "User request: " + Trim(prompt),
  };
  return Join(lines, "\r\n");
}

std::string BuildOpenAIRewriteBody(const std::string& model, const std::string& instruction,
                                   const std::string& fileName, const std::string& base64) {
  Json body = Json::object();
  body["model"] = model;
  Json content = Json::array();
  content.push_back(Json {{"type", "input_text"}, {"text", instruction}});
  content.push_back(Json {{"type", "input_file"}, {"filename", fileName}, {"file_data", base64}});
  body["input"] = Json::array({Json {{"role", "user"}, {"content", content}}});
  return DumpCompactJson(body);
}

// Takes no model and no file name: RequestAIRewrite puts the model in the address, and the name
// stands in the instruction.
std::string BuildGeminiRewriteBody(const std::string& instruction, const std::string& mimeType,
                                   const std::string& base64) {
  Json parts = Json::array();
  parts.push_back(Json {{"text", instruction}});
  parts.push_back(Json {{"inline_data", Json {{"mime_type", mimeType}, {"data", base64}}}});
  Json body = Json::object();
  body["contents"] = Json::array({Json {{"role", "user"}, {"parts", parts}}});
  return DumpCompactJson(body);
}

std::string ExtractTextFromOpenAIResponse(const std::string& body) {
  const Json answer = ParseServiceAnswer(body, "OpenAI returned an unexpected response.");
  // A non-blank output_text wins and the output list is then left alone, so the same text is not
  // taken twice.
  const std::string direct = Trim(JsonText(answer, "output_text"));
  if (!direct.empty()) return direct;
  auto output = answer.find("output");
  if (output == answer.end() || !output->is_array()) return "";
  std::string text;
  for (const Json& item : *output) {
    if (!item.is_object()) continue;
    auto content = item.find("content");
    if (content == item.end() || !content->is_array()) continue;
    // A type with "text" in it counts: "output_text" is taken, "refusal" is not. Pieces are joined
    // with nothing between them, so a JSON object split over two parts comes together unchanged.
    for (const Json& part : *content)
      if (part.is_object() && ContainsIgnoreCase(JsonText(part, "type"), "text")) text += JsonText(part, "text");
  }
  // Finding no text is no error here; the empty string fails later, in ExtractJsonObjectText.
  return Trim(text);
}

std::string ExtractTextFromGeminiResponse(const std::string& body) {
  return GeminiAnswerText(ParseServiceAnswer(body, "Gemini returned an unexpected response."));
}

std::string ExtractJsonObjectText(const std::string& text) {
  // Drops words or fences around the object: in 'Here: {"a":1} ok' the braces are at 6 and 12, so
  // 7 characters are kept. In "} {" they are at 2 and 0, which the test below refuses.
  const std::size_t first = text.find('{');
  const std::size_t last = text.rfind('}');
  if (first == std::string::npos || last == std::string::npos || first >= last)
    throw EError("The AI response did not contain a JSON object with replacement file data.");
  return text.substr(first, last - first + 1);
}

std::string DecodeReplacementFromModelText(const std::string& modelText) {
  const std::string objectText = ExtractJsonObjectText(modelText);
  Json object;
  std::string reason;
  // The cut text need not be one object: '{"a":1} and {"b":2}' is cut out whole and fails to parse
  // here.
  if (!TryParseJson(objectText, object, reason) || !object.is_object())
    throw EError("The AI did not return a valid JSON object.");
  const std::string encoding = ToLowerAscii(Trim(JsonText(object, "encoding")));
  const std::string content = Trim(JsonText(object, "contentBase64"));
  // Empty content is refused, so an answer cannot be used to empty a file.
  if (encoding != "base64" || content.empty())
    throw EError("The AI response did not include a usable base64 replacement file.");
  std::string bytes;
  // A garbled answer would otherwise be written over the person's file as
  // whatever the lenient decoder makes of it.
  if (!TryBase64DecodeStrict(content, bytes))
    throw EError("The AI response did not include a usable base64 replacement file: the base64 text is damaged.");
  return bytes;
}

TFileAsRead ReadFileToSend(const std::string& path) {
  TFileAsRead file = ReadFileAsRead(path, MaxAIFileBytes);
  // A file above the limit comes back with Read false and becomes an error here; 4194304 / 1048576
  // puts 4 in the message.
  if (!file.Read)
    throw EError(FormatMessage("The current file is larger than %d MB, so it is not being sent to the AI service.",
                               MaxAIFileBytes / 1048576));
  return file;
}

std::string ReadFileAsBase64(const std::string& path) { return Base64Encode(ReadFileToSend(path).Bytes); }

std::string RequestAIRewrite(const TViewerAISettings& settings, TAIProviderKind provider, const std::string& model,
                             const std::string& path, const std::string& prompt, std::function<bool()> cancelled,
                             int idleTimeoutSeconds) {
  // Tested before the file is read, so a missing provider is reported even when the file is
  // missing or too large. The other overload tests again for callers that bring their own reading.
  if (provider != TAIProviderKind::aipOpenAI && provider != TAIProviderKind::aipGemini)
    throw EError("No AI provider is configured.");
  return RequestAIRewrite(settings, provider, model, ReadFileToSend(path), prompt, std::move(cancelled),
                          idleTimeoutSeconds);
}

std::string RequestAIRewrite(const TViewerAISettings& settings, TAIProviderKind provider, const std::string& model,
                             const TFileAsRead& sent, const std::string& prompt, std::function<bool()> cancelled,
                             int idleTimeoutSeconds) {
  if (provider != TAIProviderKind::aipOpenAI && provider != TAIProviderKind::aipGemini)
    throw EError("No AI provider is configured.");
  const std::string& path = sent.Path;
  const std::string base64 = Base64Encode(sent.Bytes);
  const std::string mime = CurrentFileMimeType(path);
  const std::string instruction = BuildAIInstruction(path, prompt, mime);
  THttpsRequest request;
  request.IdleTimeoutSeconds = idleTimeoutSeconds;
  // A file at the 4194304 byte limit becomes 5592408 Base64 characters (1398102 groups of four),
  // about a sixth of the 33554432 bytes allowed here.
  request.MaxBodyBytes = MaxAIAnswerBytes;
  request.Cancelled = std::move(cancelled);
  request.Headers.emplace_back("Content-Type", "application/json");
  if (provider == TAIProviderKind::aipOpenAI) {
    request.Url = JoinUrl(settings.OpenAIBaseUrl, "/v1/responses");
    // Trimmed because a line break pasted along with the key would break the header line.
    request.Headers.emplace_back("Authorization", "Bearer " + Trim(settings.OpenAIApiKey));
    request.Body = BuildOpenAIRewriteBody(model, instruction, ExtractFileName(path), base64);
    return ExtractTextFromOpenAIResponse(PostHttps(request).Body);
  }
  request.Url = JoinUrl(settings.GeminiBaseUrl, "/v1beta/models/" + model + ":generateContent");
  request.Headers.emplace_back("x-goog-api-key", Trim(settings.GeminiApiKey));
  request.Body = BuildGeminiRewriteBody(instruction, mime, base64);
  return ExtractTextFromGeminiResponse(PostHttps(request).Body);
}

TAIReplacement PrepareAIReplacement(TFileAsRead sent, std::string bytes, const QFont& font, QThread* displayThread,
                                    const TCheckCancelled& cancelled) {
  TAIReplacement replacement;
  // A reason found here does not end the preparation: ApplyAIReplacement refuses such an answer,
  // but SaveAIAnswerBeside can still save it.
  replacement.OtherKind = WhyNotReplacementOf(sent.Path, sent.Bytes, bytes, cancelled);
  // What the answer was made from is what the person compares it with: a
  // change made since is not the answer's, and stops the replacement. An
  // answer that reads as text for a file that does not (a PDF, say) is most
  // likely the model's words about the file: it goes in only once seen.
  const bool textForBinary = !ReadsAsText(sent.Bytes) && ReadsAsText(bytes);
  // Nothing in text proves it whole but the person's eyes: a text file goes
  // in only once reviewed, whatever its name (one with no extension, or a
  // blank after it, in a script the viewer's sniff takes for binary).
  const bool text = ReplacementKind(sent.Path, sent.Bytes) == TFileKind::fkText;
  // An answer of another kind gets no review, since ApplyAIReplacement throws before it would ask.
  // Otherwise one of the three tests is enough; when none holds, Review stays null and the answer
  // goes in unasked.
  if (replacement.OtherKind.empty() && (text || DetectMode(sent.Path) == TViewerMode::vmText || textForBinary))
    replacement.Review = BuildAITextReview(sent.Path, sent.Bytes, bytes, font, displayThread);
  // Moved last, because the checks and the review above still read both.
  replacement.Sent = std::move(sent);
  replacement.Bytes = std::move(bytes);
  return replacement;
}

bool ApplyAIReplacement(TAIReplacement& replacement, const TConfirmTextReplacement& confirm) {
  if (!replacement.OtherKind.empty()) throw EAnswerOfOtherKind(replacement.Sent.Path, replacement.OtherKind);
  // Asked first, so that nobody reviews an answer that can no longer go in.
  CheckFileAsRead(replacement.Sent);
  // A review with no confirm function counts as declined.
  if (replacement.Review && (!confirm || !confirm(*replacement.Review))) return false;
  ReplaceFileAsRead(replacement.Sent, replacement.Bytes);
  return true;
}

bool ReplaceFileFromAIResponse(const std::string& path, const std::string& modelText,
                               const TConfirmTextReplacement& confirm) {
  // The file as read here, not as the model once got it, is what the review and the change check
  // go by. C++ leaves open whether the reading or the decoding runs first; neither writes, so a
  // failure in either leaves the file alone. The calling thread has to be the display thread, as
  // the review is built for it.
  TAIReplacement replacement = PrepareAIReplacement(ReadFileToSend(path), DecodeReplacementFromModelText(modelText),
                                                    QFont(), QThread::currentThread());
  return ApplyAIReplacement(replacement, confirm);
}

std::string SaveAIAnswerBeside(const TAIReplacement& replacement) {
  static const std::string kMark = " (AI)";
  // Room for the numbers the free name may add (" (2)" ... " (99999)").
  constexpr std::size_t kNumberRoom = 8;
  const TFileAsRead& sent = replacement.Sent;
  std::string folder = ExtractFileDir(sent.Path);
  // A bare name such as "notes.txt" has no folder part; "." stands for the current directory.
  if (folder.empty()) folder = ".";
  const std::string name = ExtractFileName(sent.Path);
  std::string extension = ExtractFileExt(name);
  if (extension.size() == name.size() || extension.size() > 32) extension.clear();  // ".profile" is all name
  std::string stem = name.substr(0, name.size() - extension.size());
  // Swapped after the stem was cut by the sent file's own extension: "cat.png" answered with text
  // gives "cat (AI).txt", not "cat.png (AI).txt".
  if (!replacement.OtherKind.empty()) extension = AnswerExtension(sent.Path, replacement.Bytes);
  // Needs the final extension, whose length it counts: with ".txt", 5 + 4 + 8 = 17 bytes are held
  // back from kMaxLocalNameBytes.
  stem = TruncateUtf8(stem, kMaxLocalNameBytes - kMark.size() - extension.size() - kNumberRoom);
  // Whole before it has a name, and only a free name, never through a link:
  // a name taken meanwhile is passed over, never written.
  return WriteWholeNewFile(JoinPath(folder, stem + kMark + extension), replacement.Bytes, sent.Mode & 0666, true);
}

std::string SaveAIAnswerAs(const TAIReplacement& replacement, const std::string& path) {
  // The mask drops the execute and set-id bits: a file sent with mode 0755 gives a new one with
  // 0644.
  if (!PathExists(path)) return WriteWholeNewFile(path, replacement.Bytes, replacement.Sent.Mode & 0666, false);
  // ReplaceFileAsRead needs a reading of the file it writes over. replacement.Sent describes the
  // file that was sent, which may be another one, so the file at path is read afresh.
  ReplaceFileAsRead(ReadFileAsRead(path, 0), replacement.Bytes);
  return path;
}

}  // namespace tarvon::viewer
