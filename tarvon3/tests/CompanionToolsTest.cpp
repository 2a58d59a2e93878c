#include "tarvon3/integrations/TarvonCompanionTools.h"
#include "tarvon3/integrations/TarvonUpdateCheck.h"

#include "base/Errors.h"
#include "base/testsupport/TestSupport.h"

#include "TestApplication.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::t3;

namespace {
std::string ErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const EError& e) {
    return e.what();
  }
  return "";
}

TFileEntry Entry(const std::string& path) {
  TFileEntry entry;
  entry.Id = entry.FullPath = path;
  return entry;
}
}  // namespace

TEST(CompanionTools, AIProviders) {
  TTarvonAppSettings s = DefaultAppSettings();
  EXPECT_FALSE(HasAnyAIProvider(s));
  s.GeminiKey = "  ";
  EXPECT_FALSE(HasAnyAIProvider(s));
  s.GeminiKey = "g";
  EXPECT_EQ(AvailableAIProviders(s), std::vector<TAIProvider>{TAIProvider::aipGemini});
  s.OpenAIKey = "o";
  EXPECT_EQ(AvailableAIProviders(s), (std::vector<TAIProvider>{TAIProvider::aipOpenAI, TAIProvider::aipGemini}));
  TAIResult result;
  std::string error;
  EXPECT_FALSE(ExecuteAIQuery(s, static_cast<TAIProvider>(2), "p", "", false, result, error));
  EXPECT_EQ(error, "Unknown AI provider.");
  std::string saved;
  EXPECT_FALSE(SaveAIResultToDirectory("/no/such/folder", result, saved, error));
  EXPECT_EQ(error, "The current pane is not pointing at a writable directory.");
}

TEST(CompanionTools, InputChecksComeBeforeAnythingStarts) {
  test::TTempDir dir;
  test::WriteTextFile(dir / "a.txt", "a");
  test::WriteTextFile(dir / "b.txt", "b");
  TFileEntry parent = Entry(dir.Path());
  parent.IsParentLink = true;
  const std::pair<std::function<void()>, const char*> rows[] = {
      {[&] { TTarvonFileSearchIntegration::EditMetadata({parent}, dir.Path()); },
       "Select one or more files or folders first."},
      {[&] { TTarvonFileSearchIntegration::SearchInFileSearch({}, "::drives"); },
       "Select a file or folder, or open a real directory first."},
      {[&] { TTarvonDiffIntegration::ComparePaths("", dir / "a.txt", true); },
       "Two valid paths are required for comparison."},
      {[&] { TTarvonDiffIntegration::ComparePaths(dir / "gone", dir / "a.txt", true); },
       "Left comparison path was not found."},
      {[&] { TTarvonDiffIntegration::ComparePaths(dir / "a.txt", dir / "gone", true); },
       "Right comparison path was not found."},
      {[&] { TTarvonDiffIntegration::ComparePaths(dir / "a.txt", dir.Path(), true); },
       "Compare either two files or two folders."},
      {[&] { TTarvonDiffIntegration::CompareSelection({Entry(dir / "a.txt")}, dir.Path()); },
       "Select exactly two files or two folders to compare in Twainer."},
  };
  for (const auto& [call, message] : rows) EXPECT_EQ(ErrorOf(call), message);
  // Valid input reaches the missing program, which says so.
  EXPECT_EQ(ErrorOf([&] { TTarvonDiffIntegration::CompareSelection({Entry(dir / "a.txt"), Entry(dir / "b.txt")}, ""); }),
            "The compare tool Twainer is not available in this installation.");
}

TEST(CompanionTools, UpdateCheckCompletesOnTheEventLoop) {
  TestApplication();
  int calls = 0;
  std::string error;
  TTarvonUpdateCheckThread::Create(DefaultAppSettings(), [&](const TUpdateCheckResult& result, const std::string& e) {
    ++calls;
    error = e;
    EXPECT_FALSE(result.HasUpdate);
  });
  EXPECT_EQ(calls, 0);  // never from inside Create
  QElapsedTimer timer;
  timer.start();
  while (calls == 0 && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(error.empty());

  std::string message;
  EXPECT_FALSE(LaunchUpdateInstaller("  ", message));
  EXPECT_EQ(message, "No downloaded update package was provided.");
  EXPECT_FALSE(LaunchUpdateInstaller("/no/such/update.zip", message));
  EXPECT_EQ(message, "The downloaded update package could not be found.");
}
