#include "ViewerAIRewrite.h"

#include "ViewerMode.h"
#include "base/Base64.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/GeminiAnswer.h"
#include "base/HttpsClient.h"
#include "base/Json.h"
#include "base/Strings.h"

#include <QThread>

namespace tarvon::viewer {

namespace {

// The parser's message names the place only: an answer of megabytes never
// ends up in a message box.
Json ParseServiceAnswer(const std::string& body, const char* unexpected) {
  const Json answer = ParseJson(body);
  if (!answer.is_object()) throw EError(unexpected);
  return answer;
}

}  // namespace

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
  const std::string direct = Trim(JsonText(answer, "output_text"));
  if (!direct.empty()) return direct;
  auto output = answer.find("output");
  if (output == answer.end() || !output->is_array()) return "";
  std::string text;
  for (const Json& item : *output) {
    if (!item.is_object()) continue;
    auto content = item.find("content");
    if (content == item.end() || !content->is_array()) continue;
    for (const Json& part : *content)
      if (part.is_object() && ContainsIgnoreCase(JsonText(part, "type"), "text")) text += JsonText(part, "text");
  }
  return Trim(text);
}

std::string ExtractTextFromGeminiResponse(const std::string& body) {
  return GeminiAnswerText(ParseServiceAnswer(body, "Gemini returned an unexpected response."));
}

std::string ExtractJsonObjectText(const std::string& text) {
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
  if (!TryParseJson(objectText, object, reason) || !object.is_object())
    throw EError("The AI did not return a valid JSON object.");
  const std::string encoding = ToLowerAscii(Trim(JsonText(object, "encoding")));
  const std::string content = Trim(JsonText(object, "contentBase64"));
  if (encoding != "base64" || content.empty())
    throw EError("The AI response did not include a usable base64 replacement file.");
  std::string bytes;
  // A garbled answer would otherwise be written over the person's file as
  // whatever the lenient decoder makes of it.
  if (!TryBase64DecodeStrict(content, bytes))
    throw EError("The AI response did not include a usable base64 replacement file: the base64 text is damaged.");
  return bytes;
}

std::string ReadFileAsBase64(const std::string& path) {
  const TBoundedFileRead file = ReadFileIfAtMost(path, MaxAIFileBytes);
  if (!file.Read)
    throw EError(FormatMessage("The current file is larger than %d MB, so it is not being sent to the AI service.",
                               MaxAIFileBytes / 1048576));
  return Base64Encode(file.Bytes);
}

std::string RequestAIRewrite(const TViewerAISettings& settings, TAIProviderKind provider, const std::string& model,
                             const std::string& path, const std::string& prompt, std::function<bool()> cancelled,
                             int idleTimeoutSeconds) {
  if (provider != TAIProviderKind::aipOpenAI && provider != TAIProviderKind::aipGemini)
    throw EError("No AI provider is configured.");
  const std::string base64 = ReadFileAsBase64(path);
  const std::string mime = CurrentFileMimeType(path);
  const std::string instruction = BuildAIInstruction(path, prompt, mime);
  THttpsRequest request;
  request.IdleTimeoutSeconds = idleTimeoutSeconds;
  request.MaxBodyBytes = MaxAIAnswerBytes;
  request.Cancelled = std::move(cancelled);
  request.Headers.emplace_back("Content-Type", "application/json");
  if (provider == TAIProviderKind::aipOpenAI) {
    request.Url = JoinUrl(settings.OpenAIBaseUrl, "/v1/responses");
    request.Headers.emplace_back("Authorization", "Bearer " + Trim(settings.OpenAIApiKey));
    request.Body = BuildOpenAIRewriteBody(model, instruction, ExtractFileName(path), base64);
    return ExtractTextFromOpenAIResponse(PostHttps(request).Body);
  }
  request.Url = JoinUrl(settings.GeminiBaseUrl, "/v1beta/models/" + model + ":generateContent");
  request.Headers.emplace_back("x-goog-api-key", Trim(settings.GeminiApiKey));
  request.Body = BuildGeminiRewriteBody(instruction, mime, base64);
  return ExtractTextFromGeminiResponse(PostHttps(request).Body);
}

TAIReplacement PrepareAIReplacement(const std::string& path, std::string bytes, const QFont& font,
                                    QThread* displayThread) {
  TAIReplacement replacement;
  replacement.Path = path;
  if (DetectMode(path) == TViewerMode::vmText) {
    TBoundedFileRead old = ReadFileIfAtMost(path, MaxAIFileBytes);
    if (!old.Read)
      throw EError(FormatMessage("The current file has grown beyond %d MB since it was sent to the AI service; it "
                                 "was not replaced.",
                                 MaxAIFileBytes / 1048576));
    replacement.Review = BuildAITextReview(path, std::move(old.Bytes), bytes, font, displayThread);
  }
  replacement.Bytes = std::move(bytes);
  return replacement;
}

bool ApplyAIReplacement(TAIReplacement& replacement, const TConfirmTextReplacement& confirm) {
  if (replacement.Review && (!confirm || !confirm(*replacement.Review))) return false;
  ReplaceUserFile(replacement.Path, replacement.Bytes);
  return true;
}

bool ReplaceFileFromAIResponse(const std::string& path, const std::string& modelText,
                               const TConfirmTextReplacement& confirm) {
  TAIReplacement replacement =
      PrepareAIReplacement(path, DecodeReplacementFromModelText(modelText), QFont(), QThread::currentThread());
  return ApplyAIReplacement(replacement, confirm);
}

}  // namespace tarvon::viewer
