/*
 * Keeps the viewer's AI settings in one JSON file, with the API keys sealed, and picks the
 * provider to use. LoadViewerAISettings starts from the defaults and lays the stored values over
 * them; SaveViewerAISettings writes a full set. SaveViewerAISettingsChanges joins the two under a
 * writer's turn, so that windows with different edits do not undo each other's. ResolveAIProvider
 * works on the loaded values alone and needs no file.
 */
#include "ViewerAISettings.h"

#include "ViewerPaths.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Json.h"
#include "base/SecretProtection.h"
#include "base/Strings.h"
#include "base/WriterTurn.h"

namespace tarvon::viewer {

namespace {

// Binds the sealed keys to this file's purpose: a blob sealed for another
// program of the suite does not open here.
const char* const kKeyEntropy = "Pagelume AI API key";

constexpr std::int64_t kMaxSettingsFileBytes = 1 << 20;

// The sealed key wins over the plain one, which is read only when no sealed text is stored. A
// sealed key that does not open gives an empty key and a line in problems, with no falling back to
// the plain field, so one bad key does not stop the other settings from loading.
std::string ReadKey(const Json& object, const char* plainName, const char* protectedName, const std::string& fallback,
                    const std::string& providerName, std::vector<std::string>* problems) {
  std::string sealed = Trim(JsonText(object, protectedName));
  if (!sealed.empty()) {
    try {
      return Trim(UnprotectSecret(sealed, kKeyEntropy));
    } catch (const EError& e) {
      if (problems) problems->push_back("The stored " + providerName + " API key cannot be read: " + e.what());
      return "";
    }
  }
  return Trim(JsonText(object, plainName, fallback));
}

}  // namespace

// These words are stored in the settings file and read back by AIProviderKindFromText; a changed
// word would turn existing files' choice into aipNone.
std::string AIProviderKindToText(TAIProviderKind kind) {
  switch (kind) {
    case TAIProviderKind::aipOpenAI: return "openai";
    case TAIProviderKind::aipGemini: return "gemini";
    case TAIProviderKind::aipNone: break;
  }
  return "none";
}

TAIProviderKind AIProviderKindFromText(const std::string& text) {
  std::string t = ToLowerAscii(Trim(text));
  if (t == "gemini") return TAIProviderKind::aipGemini;
  if (t == "openai") return TAIProviderKind::aipOpenAI;
  return TAIProviderKind::aipNone;
}

std::string AIProviderDisplayName(TAIProviderKind kind) {
  switch (kind) {
    case TAIProviderKind::aipOpenAI: return "OpenAI";
    case TAIProviderKind::aipGemini: return "Gemini";
    case TAIProviderKind::aipNone: break;
  }
  return "None";
}

std::string DefaultAIModel(TAIProviderKind kind) {
  switch (kind) {
    case TAIProviderKind::aipOpenAI: return "gpt-5-mini";
    case TAIProviderKind::aipGemini: return "gemini-2.5-flash";
    case TAIProviderKind::aipNone: break;
  }
  return "";
}

TViewerAISettings DefaultViewerAISettings() { return TViewerAISettings{}; }

TViewerAISettings LoadViewerAISettings(std::vector<std::string>* problems) {
  TViewerAISettings settings = DefaultViewerAISettings();
  const std::string path = StorageFileName();
  if (!FileExists(path)) return settings;
  // The file holds a few hundred bytes; a huge one at its name is not read
  // whole into memory at every start.
  const TBoundedFileRead file = ReadFileIfAtMost(path, kMaxSettingsFileBytes);
  // Thrown rather than answered with defaults, so the caller can tell an unread file from a
  // missing one.
  if (!file.Read) throw EError("The settings file " + path + " is larger than 1 MB; it was not read.");
  Json object;
  try {
    object = ParseJson(file.Bytes);
  } catch (const EError& e) {
    throw EError(std::string(e.what()) + " (" + path + ")");
  }
  if (!object.is_object()) return settings;
  // A missing entry means OpenAI, while an unknown word becomes aipNone.
  settings.PreferredProvider = AIProviderKindFromText(JsonText(object, "preferredProvider", "openai"));
  settings.OpenAIApiKey =
      ReadKey(object, "openAIApiKey", "openAIApiKeyProtected", settings.OpenAIApiKey, "OpenAI", problems);
  settings.OpenAIModel = Trim(JsonText(object, "openAIModel", settings.OpenAIModel));
  settings.GeminiApiKey =
      ReadKey(object, "geminiApiKey", "geminiApiKeyProtected", settings.GeminiApiKey, "Gemini", problems);
  settings.GeminiModel = Trim(JsonText(object, "geminiModel", settings.GeminiModel));
  settings.KenBurnsMode = KenBurnsModeFromText(JsonText(object, "kenBurnsMode", "medium"));
  for (auto [name, field] : {std::pair {"openAIBaseUrl", &settings.OpenAIBaseUrl},
                             std::pair {"geminiBaseUrl", &settings.GeminiBaseUrl}}) {
    const std::string url = Trim(JsonText(object, name));
    // SaveViewerAISettings writes a blank address as "", so blank has to mean the default here:
    // clearing the address brings the default back at the next load.
    if (!url.empty()) *field = url;
  }
  return settings;
}

void SaveViewerAISettings(const TViewerAISettings& settings) {
  const std::string folder = StorageDirectory();
  if (!ForceDirectories(folder, 0700)) throw EError("Unable to create settings directory: " + folder);
  Json object = Json::object();
  object["preferredProvider"] = AIProviderKindToText(settings.PreferredProvider);
  // Written empty on purpose: a key that ReadKey took from the plain field is sealed by the next
  // save, and its readable copy goes.
  object["openAIApiKey"] = "";
  object["openAIApiKeyProtected"] = ProtectSecret(Trim(settings.OpenAIApiKey), kKeyEntropy);
  object["openAIModel"] = Trim(settings.OpenAIModel);
  object["geminiApiKey"] = "";
  object["geminiApiKeyProtected"] = ProtectSecret(Trim(settings.GeminiApiKey), kKeyEntropy);
  object["geminiModel"] = Trim(settings.GeminiModel);
  object["kenBurnsMode"] = KenBurnsModeToText(settings.KenBurnsMode);
  object["openAIBaseUrl"] = Trim(settings.OpenAIBaseUrl);
  object["geminiBaseUrl"] = Trim(settings.GeminiBaseUrl);
  SaveStoredJsonFile(StorageFileName(), object);
}

TViewerAISettings SaveViewerAISettingsChanges(const TViewerAISettings& loaded, const TViewerAISettings& edited) {
  const std::string folder = StorageDirectory();
  if (!ForceDirectories(folder, 0700)) throw EError("Unable to create settings directory: " + folder);
  // Held until the function returns, so reading, merging and writing fall in one turn. Given up
  // sooner, another window could save between the read and the write, and its change would be
  // lost.
  const TWriterTurn turn(StorageFileName());
  TViewerAISettings merged = edited;
  try {
    // A throw leaves merged as the copy of edited made above, and that is then saved whole.
    merged = LoadViewerAISettings();
  } catch (const EError&) {
    // Nothing of another window's can be kept from a file that cannot be read.
  }
  // Takes over just what this window changed. With a model loaded as A and now B in the file, an
  // edit still at A keeps B, and an edit to C writes C.
  const auto take = [&]<typename T>(T TViewerAISettings::*field) {
    if (edited.*field != loaded.*field) merged.*field = edited.*field;
  };
  // A new settings field needs its own line here; without one, an edit to it is dropped whenever
  // the file could be read.
  take(&TViewerAISettings::PreferredProvider);
  take(&TViewerAISettings::OpenAIApiKey);
  take(&TViewerAISettings::OpenAIModel);
  take(&TViewerAISettings::GeminiApiKey);
  take(&TViewerAISettings::GeminiModel);
  take(&TViewerAISettings::KenBurnsMode);
  take(&TViewerAISettings::OpenAIBaseUrl);
  take(&TViewerAISettings::GeminiBaseUrl);
  SaveViewerAISettings(merged);
  return merged;
}

bool HasAnyAIProvider(const TViewerAISettings& settings) {
  return !Trim(settings.OpenAIApiKey).empty() || !Trim(settings.GeminiApiKey).empty();
}

// The preference decides only when both keys are set: Gemini preferred with just an OpenAI key
// gives OpenAI. A preference of aipNone is treated like OpenAI, so aipNone comes back exactly when
// HasAnyAIProvider is false.
TAIProviderKind ResolveAIProvider(const TViewerAISettings& settings) {
  const bool openAI = !Trim(settings.OpenAIApiKey).empty();
  const bool gemini = !Trim(settings.GeminiApiKey).empty();
  if (settings.PreferredProvider == TAIProviderKind::aipGemini) {
    if (gemini) return TAIProviderKind::aipGemini;
    if (openAI) return TAIProviderKind::aipOpenAI;
    return TAIProviderKind::aipNone;
  }
  if (openAI) return TAIProviderKind::aipOpenAI;
  if (gemini) return TAIProviderKind::aipGemini;
  return TAIProviderKind::aipNone;
}

}  // namespace tarvon::viewer
