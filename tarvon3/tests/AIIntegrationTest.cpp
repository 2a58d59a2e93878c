/*
 * Runs AI queries end to end against a fake HTTPS service. A test scripts the reply for a path,
 * ExecuteAIQuery sends the request, and the checks read both the recorded request and the result
 * or error text that comes back. The service object is shared, so a test sets the reply it depends
 * on and clears the recorded requests before it counts them. Body building, answer parsing, file
 * naming and saving are also called directly, without a request. The last test drives the prompt
 * dialog, which needs the Qt application to exist first and is answered from a timer because the
 * call that shows it blocks.
 */
#include "tarvon3/integrations/TarvonAIIntegration.h"
#include "tarvon3/integrations/TarvonAIPromptDialog.h"

#include "base/Base64.h"
#include "base/HttpsClient.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/testsupport/FakeHttpsService.h"
#include "base/testsupport/TestSupport.h"

#include "TestApplication.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;
using test::TFakeHttpsService;

namespace {

// Both providers point at the same fake service, so only the request path tells them apart. The
// blanks around the OpenAI key are deliberate: the header is later expected to be "Bearer
// sk-open", which holds only if the key is trimmed.
TTarvonAppSettings FakeServiceSettings() {
  TTarvonAppSettings s = DefaultAppSettings();
  s.OpenAIKey = " sk-open ";
  s.GeminiKey = "gem-key";
  s.OpenAIBaseUrl = s.GeminiBaseUrl = TFakeHttpsService::Shared().BaseUrl();
  return s;
}

// The model's text travels as a string inside the service's JSON, so an answer is parsed twice:
// first this envelope, then the text within it. dump() does the escaping that keeps the inner
// quotes intact.
std::string OpenAIAnswer(const std::string& modelText) { return Json {{"output_text", modelText}}.dump(); }

// Gemini's envelope holds the text at candidates[0].content.parts[0].text, so the same model text
// can be served through either provider.
std::string GeminiAnswer(const std::string& modelText) {
  return Json {{"candidates", Json::array({Json {{"content", Json {{"parts", Json::array({Json {{"text", modelText}}})}}}}})}}
      .dump();
}

}  // namespace

TEST(AIIntegration, QueriesPerProviderAndSavedAnswers) {
  TFakeHttpsService& service = TFakeHttpsService::Shared();
  test::TTempDir dir;
  test::WriteTextFile(dir / "notes.txt", "alpha\n");
  // After JSON decoding the name is ..\report?.md. The backslash and the question mark each become
  // an underscore and the leading dots go, which leaves _report_.md.
  const std::string answer = R"({"kind":"file","fileName":"..\\report?.md","content":"line 1\nline 2"})";
  service.SetReply("/v1/responses", 200, OpenAIAnswer(answer));
  service.SetReply("/v1beta/models/gemini-2.5-flash:generateContent", 200, GeminiAnswer(answer));
  struct TRow {
    TAIProvider Provider;
    std::string Path, KeyHeader, KeyValue;
  };
  // The order matters for the saved names checked at the end: the OpenAI row saves first and gets
  // the plain name.
  const std::vector<TRow> rows = {
      {TAIProvider::apOpenAI, "/v1/responses", "Authorization", "Bearer sk-open"},
      {TAIProvider::apGemini, "/v1beta/models/gemini-2.5-flash:generateContent", "x-goog-api-key", "gem-key"},
  };
  std::vector<std::string> saved;
  for (const TRow& row : rows) {
    // Without this the second row would also see the first row's request, and both the count and
    // requests[0] would be wrong.
    service.ClearRequests();
    TAIResult result;
    std::string error;
    ASSERT_TRUE(ExecuteAIQuery(FakeServiceSettings(), row.Provider, "Summarise", dir / "notes.txt", true, result, error))
        << error;
    const auto requests = service.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Path, row.Path);
    EXPECT_EQ(requests[0].Header(row.KeyHeader), row.KeyValue);
    const Json body = ParseJson(requests[0].Body);
    if (row.Provider == TAIProvider::apOpenAI) {
      EXPECT_EQ(body["model"], "gpt-5-mini");
      EXPECT_EQ(body["instructions"], AIResponseInstruction);
      EXPECT_EQ(body["input"][0]["content"][0], (Json {{"type", "input_text"}, {"text", "Summarise"}}));
      // Only the label ends in CRLF; the file's own "\n" is sent unchanged. Line ends are
      // converted when an answer is saved, not when a file is sent.
      EXPECT_EQ(body["input"][0]["content"][1]["text"], "Selected file (notes.txt):\r\nalpha\n");
    } else {
      EXPECT_EQ(body["system_instruction"]["parts"][0]["text"], AIResponseInstruction);
      EXPECT_EQ(body["contents"][0]["parts"][1]["text"], "Selected file (notes.txt):\r\nalpha\n");
      EXPECT_EQ(body["generationConfig"]["responseMimeType"], "application/json");
    }
    EXPECT_EQ(result.Kind, TAIQueryResponseKind::aqrFile);
    EXPECT_EQ(result.FileName, "_report_.md");  // no climbing out, no hidden file
    std::string path;
    ASSERT_TRUE(SaveAIResultToDirectory(dir.Path(), result, path, error)) << error;
    saved.push_back(path);
  }
  // Both rows save the same name into the same folder. The second save must not overwrite the
  // first, so it gets " (1)" before the extension.
  EXPECT_EQ(saved, (std::vector<std::string> {dir / "_report_.md", dir / "_report_ (1).md"}));
  EXPECT_EQ(test::ReadTextFile(saved[0]), "line 1\r\nline 2\r\n");

  // A text answer gets the default name.
  TAIResult text;
  // Only the content is set, so the kind and the file name keep their defaults and the saver has
  // to make up a name.
  text.Content = "just words";
  std::string path, error;
  ASSERT_TRUE(SaveAIResultToDirectory(dir.Path(), text, path, error));
  EXPECT_TRUE(StartsWith(ExtractFileName(path), "ai_response_")) << path;
  EXPECT_FALSE(SaveAIResultToDirectory(dir / "missing", text, path, error));
  EXPECT_EQ(error, "The current pane is not pointing at a writable directory.");
}

TEST(AIIntegration, SelectedFilePartsAndLimits) {
  test::TTempDir dir;
  // 262144 bytes is 256 KiB, the largest text that is still inlined; the file one byte longer is
  // described by name, size and extension instead.
  test::WriteTextFile(dir / "exact.txt", std::string(262144, 'a'));
  test::WriteTextFile(dir / "over.txt", std::string(262145, 'a'));
  test::WriteTextFile(dir / "UPPER.TXT", "shout");
  test::WriteTextFile(dir / "pic.png", "\x89PNG");
  test::WriteTextFile(dir / "doc.pdf", "%PDF");
  ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);  // a FIFO in a file's place never blocks
  struct TRow {
    std::string Name;
    std::vector<std::string> Starts;  // the beginnings of the parts after the prompt
  };
  // An image yields two parts, a label and the data, while the other rows yield one. A missing or
  // unreadable file does not fail the build: the reason is put into the body as text for the
  // model.
  const std::vector<TRow> rows = {
      {"exact.txt", {"Selected file (exact.txt):\r\naaa"}},
      {"over.txt", {"Selected file metadata: name=over.txt size=262145 bytes extension=.txt."}},
      {"UPPER.TXT", {"Selected file (UPPER.TXT):\r\nshout"}},
      {"pic.png", {"Selected file image: pic.png", "data:image/png;base64," + Base64Encode("\x89PNG")}},
      {"doc.pdf", {"Selected file metadata: name=doc.pdf size=4 bytes extension=.pdf."}},
      {"gone.txt", {"Selected file could not be read: The selected file no longer exists."}},
      {"pipe.txt", {"Selected file could not be read: Cannot open file " + dir / "pipe.txt" + ": not a regular file"}},
  };
  for (const TRow& row : rows) {
    const Json content = BuildOpenAIQueryBody("p", dir / row.Name, true)["input"][0]["content"];
    // The extra one is the prompt, which comes first; that is also why the loop below reads from i
    // + 1.
    ASSERT_EQ(content.size(), row.Starts.size() + 1) << row.Name;
    for (std::size_t i = 0; i < row.Starts.size(); ++i) {
      const Json& part = content[i + 1];
      const std::string value = part.contains("image_url") ? part["image_url"] : part["text"];
      EXPECT_TRUE(StartsWith(value, row.Starts[i])) << row.Name << ": " << value.substr(0, 80);
    }
  }
  // Index 2 because the prompt and the image's label come before the data.
  EXPECT_EQ(BuildGeminiQueryBody("p", dir / "pic.png", true)["contents"][0]["parts"][2]["inline_data"]["mime_type"],
            "image/png");
  // With the flag off the path is ignored, even for a file that would fit, and the prompt is the
  // only part.
  EXPECT_EQ(BuildOpenAIQueryBody("p", dir / "exact.txt", false)["input"][0]["content"].size(), 1u);
}

// Bytes this process has read through read() and its kin so far.
std::int64_t BytesReadByThisProcess() {
  // The rchar line counts bytes handed over by read calls even when they come from the page cache,
  // so it shows a read that disk counters would miss. "rchar:" is six characters long, and stoll
  // skips the blank after it.
  for (const std::string& line : SplitLines(test::ReadTextFile("/proc/self/io")))
    if (StartsWith(line, "rchar:")) return std::stoll(line.substr(6));
  // A negative value means the counter was not found; the caller asserts on it rather than
  // comparing meaningless numbers.
  return -1;
}

// A file of gigabytes is described by its name and size; it is never read,
// so asking about it costs neither the time nor the memory of its bytes.
TEST(AIIntegration, AHugeSelectedFileIsDescribedWithoutBeingRead) {
  TFakeHttpsService& service = TFakeHttpsService::Shared();
  service.SetReply("/v1/responses", 200, OpenAIAnswer(R"({"kind":"text","text":"big"})"));
  test::TTempDir dir;
  constexpr std::int64_t kSize = 2LL << 30;
  // By extension these would be inlined as text, inlined as an image, and not inlined at all; the
  // size has to decide before any of those routes opens the file.
  for (const char* name : {"huge.txt", "huge.png", "huge.iso"}) {
    const std::string path = dir / name;
    test::WriteTextFile(path, "");
    ASSERT_EQ(::truncate(path.c_str(), kSize), 0);  // sparse: no disk space taken
    service.ClearRequests();
    const std::int64_t before = BytesReadByThisProcess();
    ASSERT_GE(before, 0);
    TAIResult result;
    std::string error;
    ASSERT_TRUE(ExecuteAIQuery(FakeServiceSettings(), TAIProvider::apOpenAI, "What is it?", path, true, result, error))
        << error;
    // The counter covers the whole process, so some slack is needed for unrelated reads. 16 MiB is
    // still 128 times less than the 2 GiB file.
    EXPECT_LT(BytesReadByThisProcess() - before, 16 << 20) << name;
    ASSERT_EQ(service.Requests().size(), 1u);
    const Json content = ParseJson(service.Requests()[0].Body)["input"][0]["content"];
    // The prompt and one description: huge.png gets no separate image part.
    ASSERT_EQ(content.size(), 2u) << name;
    EXPECT_EQ(content[1]["text"], std::string("Selected file metadata: name=") + name + " size=2147483648 bytes extension=" +
                                      ExtractFileExt(name) +
                                      ". The file was not inlined because it is too large or not a supported "
                                      "text/image type.");
  }
}

TEST(AIIntegration, AnswersThatFail) {
  TFakeHttpsService& service = TFakeHttpsService::Shared();
  struct TRow {
    int Status;
    std::string Body;
    std::string Error;  // a prefix
  };
  // The rows go inward through the layers: first the service's envelope is empty, of the wrong
  // type or not JSON, then the envelope is fine and the model's text inside it is at fault.
  const std::vector<TRow> rows = {
      {401, R"({"error":{"message":"bad key"}})", "OpenAI returned an empty response."},
      {200, "[1]", "The OpenAI response was not a JSON object."},
      // The parser's message names the place, never the answer's text.
      {200, "<html>", "Invalid JSON: parse error at line 1, column 1."},
      {200, OpenAIAnswer("not json"), "The AI response was not valid JSON: "},
      {200, OpenAIAnswer("[2]"), "The AI response did not contain a JSON object."},
      {200, OpenAIAnswer(R"({"kind":"file","fileName":"..","content":"x"})"),
       "The AI file response did not include a valid file name."},
  };
  for (const TRow& row : rows) {
    service.SetReply("/v1/responses", row.Status, row.Body);
    TAIResult result;
    std::string error;
    EXPECT_FALSE(ExecuteAIQuery(FakeServiceSettings(), TAIProvider::apOpenAI, "q", "", false, result, error));
    EXPECT_TRUE(StartsWith(error, row.Error)) << row.Body << " -> " << error;
  }
  TAIResult result;
  std::string error;
  // The value 2 matches neither provider, so the query has to fail with a message of its own.
  EXPECT_FALSE(ExecuteAIQuery(FakeServiceSettings(), static_cast<TAIProvider>(2), "q", "", false, result, error));
  EXPECT_EQ(error, "Unknown AI provider.");
  // Kind in any case; blank text falls back to content; no kind is text.
  ASSERT_TRUE(ParseAIResult(R"({"kind":" TEXT ","text":"  ","content":"from content"})", result, error));
  EXPECT_EQ(result.Content, "from content");
  ASSERT_TRUE(ParseAIResult(R"({"text":"plain"})", result, error));
  EXPECT_EQ(result.Kind, TAIQueryResponseKind::aqrText);
  // rfind with position 0 looks only at the first character, so a result of 0 would mean that the
  // name still starts with a dot.
  for (const char* name : {".", "..", "...", " .hidden"}) EXPECT_NE(SanitizedFileName(name).rfind('.', 0), 0u) << name;
  EXPECT_EQ(SanitizedFileName("a\\b?.txt"), "a_b_.txt");
  // Control characters are replaced one for one: CR and LF give two underscores, the escape
  // character one.
  EXPECT_EQ(SanitizedFileName("a\r\nb\x1b.txt"), "a__b_.txt");
  // A name no folder can hold is cut to fit, so the answer is saved and the
  // path shown afterwards stays short.
  EXPECT_EQ(SanitizedFileName(std::string(4000, 'n') + ".md"), std::string(252, 'n') + ".md");
}

// An answer above the cap is not read, whether its length is announced or
// only found while it arrives; the message says why.
TEST(AIIntegration, AnOversizedAnswerIsRefused) {
  TFakeHttpsService& service = TFakeHttpsService::Shared();
  // 9 MiB of text puts the body above the 8 MB cap before the envelope is even counted.
  const std::string huge = OpenAIAnswer(R"({"kind":"text","text":")" + std::string(9 << 20, 'x') + R"("})");
  // The plain reply announces its length up front; the chunked one does not, so the cap has to be
  // noticed while the data is arriving.
  for (const bool chunked : {false, true}) {
    service.SetReply("/v1/responses", 200, huge, {}, {0, chunked});
    TAIResult result;
    std::string error;
    EXPECT_FALSE(ExecuteAIQuery(FakeServiceSettings(), TAIProvider::apOpenAI, "q", "", false, result, error));
    EXPECT_EQ(error, "The answer was larger than 8 MB, the most that is accepted; it was not read.") << chunked;
  }
  // Cancelled while the service is silent, longer than the client's idle
  // limit: the request stops at once, well before that limit would end it.
  service.SetReply("/v1/responses", 200, OpenAIAnswer(R"({"text":"late"})"), {}, {120, false});
  TAIResult result;
  std::string error;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(ExecuteAIQuery(FakeServiceSettings(), TAIProvider::apOpenAI, "q", "", false, result, error, [&] {
    return std::chrono::steady_clock::now() - started > std::chrono::milliseconds(300);
  }));
  EXPECT_EQ(error, "The request was cancelled.");
  // Ending at least ten seconds before the idle limit shows that the callback stopped the request
  // and not the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(AIServiceIdleTimeoutSeconds - 10));
}

TEST(AIIntegration, PromptDialogOffersTheConfiguredProviders) {
  TestApplication();
  TTarvonAppSettings s = DefaultAppSettings();
  s.GeminiKey = "g";
  EXPECT_EQ(AvailableAIProviders(s), std::vector<TAIProvider> {TAIProvider::apGemini});
  s.OpenAIKey = "o";
  // OpenAI comes first although its key was set last: the list has a fixed order.
  EXPECT_EQ(AvailableAIProviders(s), (std::vector<TAIProvider> {TAIProvider::apOpenAI, TAIProvider::apGemini}));
  EXPECT_FALSE(HasAnyAIProvider(DefaultAppSettings()));

  struct TRow {
    std::string Typed;
    bool Expected;
  };
  for (const TRow& row : {TRow {"   ", false}, TRow {"  What is this?  ", true}}) {
    // Queued before the dialog is opened, since ExecuteAIPromptDialog returns only once the dialog
    // has closed; the timer fires from the dialog's own event loop.
    QTimer::singleShot(0, [typed = row.Typed] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<TAIPromptDialogForm*>(widget);
        if (!dialog || !dialog->isVisible()) continue;
        EXPECT_EQ(dialog->ProviderList()->count(), 1);
        EXPECT_EQ(dialog->ProviderList()->itemText(0).toStdString(), "Gemini");
        EXPECT_EQ(dialog->InfoText().toStdString(), "The selected file will be sent too: a.txt");
        dialog->PromptMemo()->setPlainText(QString::fromStdString(typed));
        dialog->accept();
      }
    });
    // Starts as the provider that is not on offer, so finding Gemini afterwards proves that the
    // call wrote the choice back.
    TAIProvider provider = TAIProvider::apOpenAI;
    std::string prompt;
    // Accepting a prompt of blanks alone counts as no prompt and returns false; otherwise the text
    // comes back trimmed.
    EXPECT_EQ(ExecuteAIPromptDialog({TAIProvider::apGemini}, "/x/a.txt", true, provider, prompt), row.Expected);
    if (row.Expected) {
      EXPECT_EQ(provider, TAIProvider::apGemini);
      EXPECT_EQ(prompt, "What is this?");
    }
  }
  // With no providers to list, the selection falls back to OpenAI.
  TAIPromptDialogForm bare({}, "", false);
  EXPECT_EQ(bare.InfoText().toStdString(), "This prompt will be sent without file context.");
  EXPECT_EQ(bare.SelectedProvider(), TAIProvider::apOpenAI);
}
