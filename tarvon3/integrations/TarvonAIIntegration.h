#pragma once
#include <functional>
#include <string>
#include <vector>

#include "base/Json.h"
#include "tarvon3/workspace/TarvonAppSettings.h"

// Tarvon3's AI assistant: one question to the OpenAI Responses API or the
// Gemini generateContent API, optionally with one selected file, and the
// answer saved as a new file in the pane's folder. Every operation runs on
// the calling (user-interface) thread, blocks while the service answers, and
// reports failures as false with a message, never by throwing.
namespace tarvon::t3 {

enum class TAIProvider : int { apOpenAI = 0, apGemini = 1 };
// "OpenAI", "Gemini", "AI" for any other value.
std::string AIProviderDisplayName(TAIProvider provider);

enum class TAIQueryResponseKind : int { aqrText = 0, aqrFile = 1 };

struct TAIResult {
  TAIQueryResponseKind Kind = TAIQueryResponseKind::aqrText;
  std::string FileName;  // aqrFile only, already made safe
  std::string Content;
};

// The fixed instruction sent with every request (two lines, CR LF between).
extern const char* const AIResponseInstruction;

bool HasAnyAIProvider(const TTarvonAppSettings& settings);
// OpenAI when its trimmed key is set, then Gemini when its trimmed key is set.
std::vector<TAIProvider> AvailableAIProviders(const TTarvonAppSettings& settings);

// By lower-cased extension; "application/octet-stream" for anything unknown.
std::string GuessMimeType(const std::string& path);
// The nine characters \ / : * ? " < > | and the control characters become
// "_". Beyond that, a name that
// would hide the file or climb out of the folder ("." or ".." or a leading
// ".") loses its leading dots, and one longer than 255 bytes is cut to fit
// (FitLocalName); "" when nothing usable is left.
std::string SanitizedFileName(const std::string& name);

// The request bodies (the file, when included, read as the table of file
// parts says; a file that cannot be read becomes a warning text part).
Json BuildOpenAIQueryBody(const std::string& prompt, const std::string& selectedFilePath, bool includeSelectedFile);
Json BuildGeminiQueryBody(const std::string& prompt, const std::string& selectedFilePath, bool includeSelectedFile);
// The model's text of an answer; "" when there is none.
std::string ExtractOpenAIText(const Json& answer);
std::string ExtractGeminiText(const Json& answer);
// The model's JSON answer as a result; false with the reason.
bool ParseAIResult(const std::string& text, TAIResult& result, std::string& errorMessage);

// Waits on the calling thread (any thread); false with errorMessage on
// failure; "Unknown AI provider." for a provider outside the two. An answer
// above 8 MB is not read (the message says so); an idle service fails after
// 60 seconds; cancelled, asked while the request runs, stops it.
bool ExecuteAIQuery(const TTarvonAppSettings& settings, TAIProvider provider, const std::string& prompt,
                    const std::string& selectedFilePath, bool includeSelectedFile, TAIResult& result,
                    std::string& errorMessage, std::function<bool()> cancelled = {});

// Writes the answer into a new file of the folder (CR LF line ends, a final
// line break) and never outside it: under the answer's name, else
// "name (1).ext", "name (2).ext", ..., never over an existing file. False with "The current pane is not
// pointing at a writable directory." when the folder does not exist.
bool SaveAIResultToDirectory(const std::string& directory, const TAIResult& result, std::string& savedPath,
                             std::string& errorMessage);

}  // namespace tarvon::t3
