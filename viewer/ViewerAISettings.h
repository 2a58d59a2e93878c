#pragma once
#include <string>
#include <vector>

#include "ViewerKenBurnsMode.h"

namespace tarvon::viewer {

enum class TAIProviderKind { aipNone = 0, aipOpenAI = 1, aipGemini = 2 };

// File form: "none", "openai", "gemini".
std::string AIProviderKindToText(TAIProviderKind kind);
// Trimmed and without regard to case; anything but "openai" and "gemini" is aipNone.
TAIProviderKind AIProviderKindFromText(const std::string& text);
// "None", "OpenAI", "Gemini".
std::string AIProviderDisplayName(TAIProviderKind kind);
// "gpt-5-mini", "gemini-2.5-flash", "" for aipNone.
std::string DefaultAIModel(TAIProviderKind kind);

struct TViewerAISettings {
  TAIProviderKind PreferredProvider = TAIProviderKind::aipOpenAI;
  std::string OpenAIApiKey;
  std::string OpenAIModel = "gpt-5-mini";
  std::string GeminiApiKey;
  std::string GeminiModel = "gemini-2.5-flash";
  TKenBurnsMode KenBurnsMode = TKenBurnsMode::kbMedium;
  // Where the two services answer; changed only in the file (tests, proxies).
  std::string OpenAIBaseUrl = "https://api.openai.com";
  std::string GeminiBaseUrl = "https://generativelanguage.googleapis.com";
  bool operator==(const TViewerAISettings&) const = default;
};

TViewerAISettings DefaultViewerAISettings();

// Reads StorageFileName(). A missing file, or one whose top level is no
// object, gives the defaults; malformed JSON throws EError. Keys are stored
// sealed for the user ("openAIApiKeyProtected", "geminiApiKeyProtected");
// a plain "openAIApiKey"/"geminiApiKey" written by an older version is still
// read. A sealed key that cannot be opened (another user's or machine's file)
// loads as no key, and a sentence saying so is added to problems when given.
TViewerAISettings LoadViewerAISettings(std::vector<std::string>* problems = nullptr);

// Writes the file atomically with mode 0600; keys and models trimmed, keys
// sealed and the plain members left empty. Throws EError("Unable to create
// settings directory: <folder>") when the folder cannot be made, EError when
// the file cannot be written.
void SaveViewerAISettings(const TViewerAISettings& settings);
// Saves what one window changed: the fields in which edited differs from
// loaded (what the window held before the change) go onto the settings as
// the file holds them now, and the rest of the file stays, so that another
// window's change saved meanwhile is kept. The file is read and written in
// one writer turn (TWriterTurn). A file that cannot be read is replaced by
// edited. Returns the settings as saved; throws as SaveViewerAISettings.
TViewerAISettings SaveViewerAISettingsChanges(const TViewerAISettings& loaded, const TViewerAISettings& edited);

// Either trimmed key is not empty.
bool HasAnyAIProvider(const TViewerAISettings& settings);
// The preferred provider when it has a key, else the other one when it has
// one, else aipNone; a preference of aipNone tries OpenAI first.
TAIProviderKind ResolveAIProvider(const TViewerAISettings& settings);

}  // namespace tarvon::viewer
