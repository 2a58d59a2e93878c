#include "ViewerAIRewrite.h"
#include "ViewerTestSupport.h"
#include "base/Base64.h"
#include "base/Errors.h"
#include "base/Json.h"
#include "base/testsupport/FakeHttpsService.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tarvon::viewer;
using tarvon::test::ReadTextFile;
using tarvon::test::TFakeHttpsService;
using tarvon::test::TTempDir;
using tarvon::viewer::test::WriteBytes;

namespace {

TViewerAISettings FakeServiceSettings() {
  TViewerAISettings settings;
  settings.OpenAIApiKey = " sk-open ";
  settings.GeminiApiKey = "gem-key";
  settings.OpenAIBaseUrl = TFakeHttpsService::Shared().BaseUrl();
  settings.GeminiBaseUrl = TFakeHttpsService::Shared().BaseUrl() + "/";
  return settings;
}

// A model answer that wraps the envelope in prose and fences, as models do.
std::string Envelope(const std::string& bytes) {
  return "Here you go:\n```json\n{\"encoding\": \" BASE64 \", \"contentBase64\": \"" + tarvon::Base64Encode(bytes) +
         "\"}\n```";
}

std::string OpenAIReply(const std::string& modelText) {
  return tarvon::Json {{"output", tarvon::Json::array({tarvon::Json {
                                      {"content", tarvon::Json::array({tarvon::Json {{"type", "output_text"},
                                                                                     {"text", modelText}}})}}})}}
      .dump();
}

std::string GeminiReply(const std::string& modelText) {
  return tarvon::Json {{"candidates", tarvon::Json::array({tarvon::Json {
                                          {"content", tarvon::Json {{"parts", tarvon::Json::array({tarvon::Json {
                                                                                 {"text", modelText}}})}}}}})}}
      .dump();
}


}  // namespace

TEST(ViewerAIRewrite, RequestShapePerProviderAndReviewedReplacement) {
  TFakeHttpsService& service = TFakeHttpsService::Shared();
  TTempDir dir;
  const std::string file = dir / "notes.txt";
  const std::string original = "line one\nquote \" and tab\t\n";
  const std::string rewritten = "line one\nLINE TWO\n";
  service.SetReply("/v1/responses", 200, OpenAIReply(Envelope(rewritten)));
  service.SetReply("/v1beta/models/gemini-test:generateContent", 200, GeminiReply(Envelope(rewritten)));

  struct TRow {
    TAIProviderKind Provider;
    std::string Model, Path, KeyHeader, KeyValue;
  };
  const std::vector<TRow> rows = {
      {TAIProviderKind::aipOpenAI, "gpt-test", "/v1/responses", "Authorization", "Bearer sk-open"},
      {TAIProviderKind::aipGemini, "gemini-test", "/v1beta/models/gemini-test:generateContent", "x-goog-api-key",
       "gem-key"},
  };
  for (const TRow& row : rows) {
    WriteBytes(file, original);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    service.ClearRequests();
    const std::string prompt = "Add \"LINE TWO\" \\ with a tab\there\nand a new line";
    const std::string text = RequestAIRewrite(FakeServiceSettings(), row.Provider, row.Model, file, prompt);
    const auto requests = service.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Path, row.Path);
    EXPECT_EQ(requests[0].Header(row.KeyHeader), row.KeyValue);
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
    const tarvon::Json body = tarvon::ParseJson(requests[0].Body);
    EXPECT_EQ(requests[0].Body.find('\n'), std::string::npos) << "compact JSON";
    const std::string instruction = BuildAIInstruction(file, prompt, "text/plain");
    if (row.Provider == TAIProviderKind::aipOpenAI) {
      EXPECT_EQ(body["model"], "gpt-test");
      const tarvon::Json& content = body["input"][0]["content"];
      EXPECT_EQ(body["input"][0]["role"], "user");
      EXPECT_EQ(content[0]["type"], "input_text");
      EXPECT_EQ(content[0]["text"], instruction);
      EXPECT_EQ(content[1]["type"], "input_file");
      EXPECT_EQ(content[1]["filename"], "notes.txt");
      EXPECT_EQ(content[1]["file_data"], tarvon::Base64Encode(original));
    } else {
      const tarvon::Json& parts = body["contents"][0]["parts"];
      EXPECT_EQ(parts[0]["text"], instruction);
      EXPECT_EQ(parts[1]["inline_data"]["mime_type"], "text/plain");
      EXPECT_EQ(parts[1]["inline_data"]["data"], tarvon::Base64Encode(original));
    }

    // Declined: nothing changes. Accepted: replaced in one step, mode kept.
    std::vector<std::string> reviewed;
    auto decline = [&](TAITextReview& review) {
      reviewed = {review.OldText, review.NewText};
      return false;
    };
    EXPECT_FALSE(ReplaceFileFromAIResponse(file, text, decline));
    EXPECT_EQ(reviewed, (std::vector<std::string> {original, rewritten}));
    EXPECT_EQ(ReadTextFile(file), original);
    EXPECT_TRUE(ReplaceFileFromAIResponse(file, text, [](auto&&...) { return true; }));
    EXPECT_EQ(ReadTextFile(file), rewritten);
    EXPECT_EQ(tarvon::test::FileModeBits(file), 0640u);
  }
  EXPECT_EQ(BuildAIInstruction("/a/b.txt", "  do it  ", "text/plain"),
            "You are editing a file that will immediately replace the existing file on disk.\r\nFile name: b.txt\r\n"
            "MIME type: text/plain\r\nApply the user's request to the attached file and return only a JSON object.\r\n"
            "The JSON object must contain exactly these keys:\r\nencoding: the string \"base64\"\r\n"
            "contentBase64: the complete replacement file contents in base64\r\nDo not wrap the JSON in markdown "
            "fences. Do not explain anything. Preserve the existing file format unless the user explicitly requests "
            "a different format.\r\nUser request: do it");
}

TEST(ViewerAIRewrite, BadAnswersFailClearlyAndLeaveTheFile) {
  TFakeHttpsService& service = TFakeHttpsService::Shared();
  TTempDir dir;
  const std::string file = dir / "picture.png";
  WriteBytes(file, "\x89PNG original");
  struct TRow {
    int Status;
    std::string Body;
    std::string Message;  // "" : the request succeeds and the decode fails with Decode
    std::string Decode;
  };
  const std::vector<TRow> rows = {
      {401, R"({"error":{"message":"bad key"}})", "",
       "The AI response did not contain a JSON object with replacement file data."},
      {200, "[1,2]", "OpenAI returned an unexpected response.", ""},
      {200, OpenAIReply("{\"encoding\":\"hex\",\"contentBase64\":\"AAAA\"}"), "",
       "The AI response did not include a usable base64 replacement file."},
      {200, OpenAIReply("{\"encoding\":\"base64\",\"contentBase64\":\"\"}"), "",
       "The AI response did not include a usable base64 replacement file."},
      {200, OpenAIReply("{\"encoding\":\"base64\",\"contentBase64\":\"iVBO#Rw0K!!==x\"}"), "",
       "The AI response did not include a usable base64 replacement file: the base64 text is damaged."},
      {200, OpenAIReply("{not json}"), "", "The AI did not return a valid JSON object."},
  };
  for (const TRow& row : rows) {
    service.SetReply("/v1/responses", row.Status, row.Body);
    std::string text;
    try {
      text = RequestAIRewrite(FakeServiceSettings(), TAIProviderKind::aipOpenAI, "m", file, "x");
      EXPECT_TRUE(row.Message.empty()) << row.Body;
    } catch (const tarvon::EError& e) {
      EXPECT_EQ(e.what(), row.Message) << row.Body;
      continue;
    }
    try {
      ReplaceFileFromAIResponse(file, text, [](auto&&...) { return true; });
      ADD_FAILURE() << "accepted: " << row.Body;
    } catch (const tarvon::EError& e) {
      EXPECT_EQ(e.what(), row.Decode) << row.Body;
    }
    EXPECT_EQ(ReadTextFile(file), "\x89PNG original");
  }
  // A picture is replaced without review.
  service.SetReply("/v1/responses", 200, OpenAIReply(Envelope("\x89PNG new")));
  const std::string text = RequestAIRewrite(FakeServiceSettings(), TAIProviderKind::aipOpenAI, "m", file, "x");
  EXPECT_TRUE(ReplaceFileFromAIResponse(file, text, nullptr));
  EXPECT_EQ(ReadTextFile(file), "\x89PNG new");

  TViewerAISettings plain = FakeServiceSettings();
  plain.OpenAIBaseUrl = "http://127.0.0.1:9";
  EXPECT_THROW(
      {
        try {
          RequestAIRewrite(plain, TAIProviderKind::aipOpenAI, "m", file, "x");
        } catch (const tarvon::EError& e) {
          EXPECT_STREQ(e.what(), "Only HTTPS addresses are allowed: http://127.0.0.1:9/v1/responses");
          throw;
        }
      },
      tarvon::EError);
  EXPECT_THROW(RequestAIRewrite(plain, TAIProviderKind::aipNone, "m", file, "x"), tarvon::EError);
}

// A service that stays silent: the request gives up after its idle time
// (Tarvon3's assistant waits as long) or when cancelled, and says so in
// plain words, never in curl's numbered messages.
TEST(ViewerAIRewrite, ASilentServiceTimesOutOrIsCancelled) {
  TFakeHttpsService& service = TFakeHttpsService::Shared();
  TTempDir dir;
  WriteBytes(dir / "notes.txt", "text\n");
  // curl judges the speed over its last few seconds, in which the request's
  // own upload still counts: the stall outlasts that.
  service.SetReply("/v1/responses", 200, OpenAIReply(Envelope("late\n")), {}, {12, false});
  try {
    RequestAIRewrite(FakeServiceSettings(), TAIProviderKind::aipOpenAI, "m", dir / "notes.txt", "p", {}, 1);
    ADD_FAILURE() << "a silent service answered";
  } catch (const tarvon::EError& e) {
    EXPECT_STREQ(e.what(), "The server did not answer for 1 second; the request was stopped.");
  }
  bool asked = false;
  try {
    RequestAIRewrite(FakeServiceSettings(), TAIProviderKind::aipOpenAI, "m", dir / "notes.txt", "p", [&] {
      asked = true;
      return true;
    });
    ADD_FAILURE() << "a cancelled request answered";
  } catch (const tarvon::EError& e) {
    EXPECT_STREQ(e.what(), "The request was cancelled.");
  }
  EXPECT_TRUE(asked);
  EXPECT_EQ(tarvon::AIServiceIdleTimeoutSeconds, 60);
}

TEST(ViewerAIRewrite, FileSizeLimitAndMimeTypes) {
  TTempDir dir;
  WriteBytes(dir / "exact.bin", std::string(MaxAIFileBytes, 'a'));
  WriteBytes(dir / "over.bin", std::string(MaxAIFileBytes + 1, 'a'));
  EXPECT_EQ(ReadFileAsBase64(dir / "exact.bin").size(), 5592408u);
  try {
    ReadFileAsBase64(dir / "over.bin");
    ADD_FAILURE() << "a file over 4 MB was read";
  } catch (const tarvon::EError& e) {
    EXPECT_STREQ(e.what(), "The current file is larger than 4 MB, so it is not being sent to the AI service.");
  }
  const std::pair<const char*, const char*> types[] = {{"a.JSON", "text/plain"}, {"a.jpeg", "image/jpeg"},
                                                       {"a.tif", "image/tiff"},  {"a.pdf", "application/pdf"},
                                                       {"a.zip", "application/octet-stream"}};
  for (const auto& [name, type] : types) EXPECT_EQ(CurrentFileMimeType(name), type) << name;
}
