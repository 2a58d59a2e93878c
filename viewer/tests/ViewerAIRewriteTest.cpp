#include "ViewerAIRewrite.h"
#include "ViewerTestSupport.h"
#include "base/Base64.h"
#include "base/Errors.h"
#include "base/Json.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/testsupport/FakeHttpsService.h"
#include "base/testsupport/QtTestApplication.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon::viewer;
using tarvon::test::ReadTextFile;
using tarvon::test::TFakeHttpsService;
using tarvon::test::TTempDir;
using tarvon::viewer::test::MadeBy;
using tarvon::viewer::test::PdfBytes;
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

// A real picture of the format, 40 x 30.
std::string PictureBytes(const char* format) {
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(QColor(20, 120, 200));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format));
  return bytes.toStdString();
}

// A real one-second video of 32 x 32 pixels in one colour, made by ffmpeg
// in the container given ("mp4", "matroska").
std::string VideoBytes(const std::string& container, const std::string& colour) {
  TTempDir dir;
  const std::string file = dir / "video";
  const tarvon::TProcessResult made = tarvon::RunProcess(
      tarvon::FindExecutableOnPath("ffmpeg"), {"-v", "error", "-f", "lavfi", "-i", "color=c=" + colour + ":s=32x32:r=5:d=1", "-c:v", "mpeg4", "-f",
                 container, "-y", file});
  EXPECT_EQ(made.ExitCode, 0) << made.StdErr;
  return ReadTextFile(file);
}

// A PDF of one empty page written as plain text: a whole PDF, and one that
// reads as text.
std::string TextPdf() {
  const std::string objects[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < 3; ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 4\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// A GIF whose header says 16,000 x 16,000 pixels, its data a few bytes.
std::string HugeGifHeader() {
  const std::string side = {char(16000 & 0xff), char(16000 >> 8)};
  return "GIF89a" + side + side + std::string("\0\0\0,\0\0\0\0", 8) + side + side + std::string("\0\2\0;", 4);
}

}  // namespace

// The one check before every replacement: an answer that is not proven a
// file of the kind and format it would replace never takes its place (the
// file stays as it was), is refused by name, and saved beside it under the
// extension of what it is. A file of a kind the viewer cannot check (a
// ".docx") is never replaced; a video answer must open in ffprobe, in the
// container of the video it would replace.
TEST(ViewerAIRewrite, AnAnswerOfAnotherKindNeverReplacesTheFile) {
  const std::string png = PictureBytes("PNG"), jpeg = PictureBytes("JPEG");
  const std::string gif("GIF89a\1\0\1\0\x80\0\0\0\0\0\xff\xff\xff!\xf9\4\1\0\0\0\0,\0\0\0\0\1\0\1\0\0\2\2D\1\0;", 43);
  const std::string xpm = PictureBytes("XPM"), pbm = PictureBytes("PBM");
  const std::string mp4 = VideoBytes("mp4", "red"), otherMp4 = VideoBytes("mp4", "blue");
  const std::string mkv = VideoBytes("matroska", "red");
  const std::string signatureAndText = mp4.substr(0, 12) + "AI OUTPUT\n";
  const std::string docx = std::string("PK\3\4\x14\0\6\0", 8) + std::string(64, '\x05');
  const std::string binary = std::string("\x7F" "ELF\2\1\1\0", 8) + std::string(64, '\0');
  struct TRow {
    std::string Name, Held, Answer;
    std::string Why;  // "" : replaced
    std::string Beside;
  };
  const std::vector<TRow> rows = {
      {"photo.png", png, "plain words\n", "the answer is text, not a picture", "photo (AI).txt"},
      {"photo.png", png, mp4, "the answer is a video, not a picture", "photo (AI).mp4"},
      {"photo.png", png, png.substr(0, 40), "the answer is a damaged picture", "photo (AI).png"},
      {"photo.gif", gif, HugeGifHeader(), "the answer is a picture too large to show", "photo (AI).gif"},
      {"photo.png", png, binary, "the answer is not a picture", "photo (AI).bin"},
      {"photo.png", png, jpeg, "the answer is a picture in JPEG format, not in PNG format", "photo (AI).jpg"},
      {"c.png", png, gif, "the answer is a picture in GIF format, not in PNG format", "c (AI).gif"},
      {"c.png", png, xpm, "the answer is a picture in XPM format, not in PNG format", "c (AI).xpm"},
      {"c.png", png, pbm, "the answer is a picture in PBM format, not in PNG format", "c (AI).pbm"},
      {"photo.png", png, PictureBytes("PNG"), "", ""},
      {"photo.jpg", jpeg, PictureBytes("JPEG"), "", ""},
      {"clip.mp4", mp4, png, "the answer is a picture, not a video", "clip (AI).png"},
      {"clip.mp4", mp4, "subtitles\n", "the answer is text, not a video", "clip (AI).txt"},
      {"clip.mp4", mp4, signatureAndText, "the answer is a damaged video: its box \"ftyp\" runs past the end of the file",
       "clip (AI).mp4"},
      {"clip.mp4", mp4, mkv, "the answer is a video of another format (matroska,webm)", "clip (AI).mkv"},
      {"clip.mp4", mp4, otherMp4, "", ""},
      {"clip.mkv", mkv, VideoBytes("matroska", "blue"), "", ""},
      {"notes.txt", "one\n", png, "the answer is a picture, not text", "notes (AI).png"},
      {"notes.txt", "one\n", binary, "the answer is not text", "notes (AI).bin"},
      {"notes.txt", "one\n", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n", "", ""},
      {"paper.pdf", "%PDF-1.4\n%old", "a summary\n", "the answer is text, not a PDF document", "paper (AI).txt"},
      {"paper.pdf", "%PDF-1.4\n%old", PdfBytes("new"), "", ""},
      {"scan", png, "plain words\n", "the answer is text, not a picture", "scan (AI).txt"},
      {"blob.bin", binary, "plain words\n", "the viewer cannot check that the answer is a file of its kind",
       "blob (AI).txt"},
      {"report.docx", docx, "AI OUTPUT", "the viewer cannot check that the answer is a file of its kind",
       "report (AI).txt"},
      {"report.docx", docx, docx + "x", "the viewer cannot check that the answer is a file of its kind",
       "report (AI).docx"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name + " <- " + row.Answer.substr(0, 12));
    TTempDir dir;
    const std::string file = dir / row.Name;
    WriteBytes(file, row.Held);
    TAIReplacement replacement =
        PrepareAIReplacement(ReadFileToSend(file), row.Answer, QFont(), QThread::currentThread());
    try {
      EXPECT_TRUE(ApplyAIReplacement(replacement, [](TAITextReview&) { return true; }));
      EXPECT_EQ(row.Why, "");
      EXPECT_EQ(ReadTextFile(file), row.Answer);
      continue;
    } catch (const EAnswerOfOtherKind& e) {
      EXPECT_EQ(e.Why, row.Why);
      EXPECT_EQ(e.what(), "The file " + file + " was not replaced: " + row.Why + ".");
    }
    EXPECT_EQ(ReadTextFile(file), row.Held);
    EXPECT_EQ(SaveAIAnswerBeside(replacement), dir / row.Beside);
    EXPECT_EQ(ReadTextFile(dir / row.Beside), row.Answer);
  }

  // A name of 255 bytes keeps its mark, numbered too.
  TTempDir dir;
  const std::string stem(251, 'n');
  WriteBytes(dir / (stem + ".png"), png);
  TAIReplacement replacement =
      PrepareAIReplacement(ReadFileToSend(dir / (stem + ".png")), "plain words\n", QFont(), QThread::currentThread());
  for (const char* suffix : {" (AI).txt", " (AI) (2).txt"}) {
    const std::string name = tarvon::ExtractFileName(SaveAIAnswerBeside(replacement));
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(tarvon::EndsWith(name, suffix)) << name;
    EXPECT_EQ(name.substr(0, 200), stem.substr(0, 200));
  }
}

// Nothing proves a text answer whole but the person's eyes: a text file, by
// its extension or by its bytes under any name (none, a blank after it,
// bytes that are not UTF-8, 255 bytes, a link to it), in a script the
// viewer's sniff takes for binary, goes in only once reviewed, so half an
// answer never replaces it unseen. So does an answer that reads as text
// for a file that does not (a PDF written as plain text for a binary PDF),
// whole in its kind yet most often the model's words about the file. A
// declined review leaves the file.
TEST(ViewerAIRewrite, TextGoesInOnlyAfterItsReviewWhateverItsName) {
  std::string cyrillic;
  for (int i = 0; i < 40; ++i) cyrillic += "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 ";
  cyrillic += "\n";
  const std::string half = cyrillic.substr(0, cyrillic.size() / 2);
  struct TRow {
    std::string Name, Held, Answer;
    std::string LinkTo;  // the file the name links to, when it is a link
  };
  const std::vector<TRow> rows = {
      {"d.pdf", PdfBytes("old words"), TextPdf(), ""},
      {"notes.txt", cyrillic, half, ""},
      {"notes.txt ", cyrillic, half, ""},
      {"notes", cyrillic, half, ""},
      {"n\xff\xfe", cyrillic, half, ""},
      {std::string(255, 'n'), cyrillic, half, ""},
      {"-notes", cyrillic, half, ""},
      {"link", cyrillic, half, "notes"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name.substr(0, 20));
    for (const bool accept : {false, true}) {
      TTempDir dir;
      const std::string file = dir / (row.LinkTo.empty() ? row.Name : row.LinkTo);
      WriteBytes(file, row.Held);
      if (!row.LinkTo.empty()) {
        ASSERT_EQ(::symlink(row.LinkTo.c_str(), (dir / row.Name).c_str()), 0);
      }
      TAIReplacement replacement =
          PrepareAIReplacement(ReadFileToSend(dir / row.Name), row.Answer, QFont(), QThread::currentThread());
      ASSERT_NE(replacement.Review, nullptr);
      EXPECT_EQ(replacement.OtherKind, "");
      std::string reviewed;
      EXPECT_EQ(ApplyAIReplacement(replacement,
                                   [&](TAITextReview& review) {
                                     reviewed = review.NewText;
                                     return accept;
                                   }),
                accept);
      EXPECT_EQ(reviewed, row.Answer);
      EXPECT_EQ(ReadTextFile(file), accept ? row.Answer : row.Held);
    }
  }
}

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
  // A picture is replaced by a picture without review.
  service.SetReply("/v1/responses", 200, OpenAIReply(Envelope(PictureBytes("PNG"))));
  const std::string text = RequestAIRewrite(FakeServiceSettings(), TAIProviderKind::aipOpenAI, "m", file, "x");
  EXPECT_TRUE(ReplaceFileFromAIResponse(file, text, nullptr));
  EXPECT_EQ(ReadTextFile(file), PictureBytes("PNG"));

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

// Pagelume ended (killed, or closed) while the service had not answered:
// the request's body, the person's whole file in Base64, stays nowhere, nor
// does anything else of the request in the private temporary folder.
TEST(ViewerAIRewrite, ARequestEndedMidwayLeavesNoCopyOfTheFile) {
  TFakeHttpsService& service = TFakeHttpsService::Shared();
  TTempDir dir;
  const tarvon::test::TScopedEnvironment runtime("XDG_RUNTIME_DIR", dir / "run");
  ASSERT_TRUE(tarvon::ForceDirectories(dir / "run"));
  WriteBytes(dir / "notes.txt", "a person's words\n");
  TViewerAISettings settings = FakeServiceSettings();
  settings.OpenAIBaseUrl = service.BaseUrl() + "/ended";
  service.SetReply("/ended/v1/responses", 200, OpenAIReply(Envelope("late\n")), {}, {60, false});
  service.ClearRequests();
  tarvon::test::TStartedChild viewer(tarvon::test::StartChild([&] {
    RequestAIRewrite(settings, TAIProviderKind::aipOpenAI, "m", dir / "notes.txt", "p");
    return 0;
  }));
  // Killed once the service holds the whole request.
  ASSERT_TRUE(viewer.WaitFor(
      [&] {
        const auto requests = service.Requests();
        return std::any_of(requests.begin(), requests.end(),
                           [](const auto& request) { return request.Path == "/ended/v1/responses"; });
      },
      std::chrono::milliseconds(10)));
  ASSERT_TRUE(viewer.Kill());
  const auto left = tarvon::test::LocalTreeListing(dir / "run");
  const std::string sent = tarvon::Base64Encode("a person's words\n");
  for (const auto& entry : left) {
    EXPECT_EQ(entry.find("tarvon-https-"), std::string::npos) << "left behind: " << entry;
    EXPECT_EQ(entry.find(sent), std::string::npos) << "left behind: " << entry;
  }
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

// Another writer between the sending and the answer: the answer replaces only
// the file that was sent, unchanged, and never goes through a link that was
// not there; otherwise nothing is written and the answer can be saved beside
// it. Each row sends one file, lets another writer act, then applies the
// answer.
TEST(ViewerAIRewrite, ReplacesOnlyTheFileThatWasSentUnchanged) {
  using TAct = std::function<void(const std::string& dir)>;
  struct TRow {
    std::string Name;
    std::string Sent;  // the path sent, below the folder
    TAct Meanwhile;
    std::string Why;       // "" : replaced
    std::string Replaced;  // the file that then holds the answer
  };
  const auto write = [](const std::string& path, const std::string& text) { WriteBytes(path, text); };
  // Another program writing the file in place, as editors that keep the file's identity do.
  const auto rewrite = [](const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  };
  const auto keepTime = [](const std::string& path, const std::function<void()>& change) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    change();
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  const std::vector<TRow> rows = {
      {"untouched", "f.txt", [](const std::string&) {}, "", "f.txt"},
      {"appended", "f.txt", [&](const std::string& d) { rewrite(d + "/f.txt", "sent bytes\nmore\n"); },
       "it was changed", ""},
      {"same size and time, other bytes", "f.txt",
       [&](const std::string& d) { keepTime(d + "/f.txt", [&] { rewrite(d + "/f.txt", "SENT BYTES\n"); }); },
       "its content was changed", ""},
      {"another file renamed over it", "f.txt",
       [&](const std::string& d) {
         write(d + "/other", "sent bytes\n");
         ASSERT_EQ(::rename((d + "/other").c_str(), (d + "/f.txt").c_str()), 0);
       },
       "another file has taken its place", ""},
      {"deleted", "f.txt", [](const std::string& d) { ASSERT_EQ(::unlink((d + "/f.txt").c_str()), 0); },
       "it was deleted or renamed", ""},
      {"a link swapped in", "f.txt",
       [](const std::string& d) {
         ASSERT_EQ(::unlink((d + "/f.txt").c_str()), 0);
         ASSERT_EQ(::symlink("../victim.conf", (d + "/f.txt").c_str()), 0);
       },
       "a link has taken its place", ""},
      {"its folder swapped for a link", "sub/f.txt",
       [&](const std::string& d) {
         ASSERT_EQ(::rename((d + "/sub").c_str(), (d + "/moved").c_str()), 0);
         ASSERT_EQ(::mkdir((d + "/elsewhere").c_str(), 0755), 0);
         write(d + "/elsewhere/f.txt", "sent bytes\n");
         ASSERT_EQ(::symlink("elsewhere", (d + "/sub").c_str()), 0);
       },
       "its folder was moved or replaced", ""},
      {"sent through a link", "link.txt", [](const std::string&) {}, "", "f.txt"},
      {"its link pointed elsewhere", "link.txt",
       [](const std::string& d) {
         ASSERT_EQ(::unlink((d + "/link.txt").c_str()), 0);
         ASSERT_EQ(::symlink("../victim.conf", (d + "/link.txt").c_str()), 0);
       },
       "its link was changed", ""},
      {"its link replaced by a file", "link.txt",
       [&](const std::string& d) {
         ASSERT_EQ(::unlink((d + "/link.txt").c_str()), 0);
         write(d + "/link.txt", "sent bytes\n");
       },
       "its link was replaced", ""},
  };
  const std::string answer = "the answer\n";
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TTempDir top;
    const std::string dir = top / "d";
    ASSERT_TRUE(tarvon::ForceDirectories(dir + "/sub"));
    write(top / "victim.conf", "victim\n");
    for (const char* name : {"f.txt", "sub/f.txt"}) {
      write(dir + "/" + name, "sent bytes\n");
      ASSERT_EQ(::chmod((dir + "/" + name).c_str(), 0640), 0);
    }
    if (row.Sent == "link.txt") {
      ASSERT_EQ(::symlink("f.txt", (dir + "/link.txt").c_str()), 0);
    }

    TAIReplacement replacement =
        PrepareAIReplacement(ReadFileToSend(dir + "/" + row.Sent), answer, QFont(), QThread::currentThread());
    ASSERT_EQ(replacement.Sent.Bytes, "sent bytes\n");
    row.Meanwhile(dir);
    const auto before = tarvon::test::LocalTreeListing(top.Path());
    try {
      EXPECT_TRUE(ApplyAIReplacement(replacement, [](TAITextReview&) { return true; }));
      EXPECT_EQ(row.Why, "");
      EXPECT_EQ(ReadTextFile(dir + "/" + row.Replaced), answer);
      EXPECT_EQ(tarvon::test::FileModeBits(dir + "/" + row.Replaced), 0640u);
      EXPECT_EQ(ReadTextFile(top / "victim.conf"), "victim\n");
      std::string text;
      EXPECT_TRUE(row.Sent != "link.txt" || (tarvon::ReadLinkText(dir + "/link.txt", text) && text == "f.txt"));
      continue;
    } catch (const tarvon::EFileChanged& e) {
      EXPECT_EQ(e.Why, row.Why);
      EXPECT_EQ(e.what(), "The file " + dir + "/" + row.Sent + " was not replaced: " + row.Why + " since it was read.");
    }
    // Nothing changed, no temporary left; the answer then goes beside it.
    EXPECT_EQ(tarvon::test::LocalTreeListing(top.Path()), before);
    const std::string beside = SaveAIAnswerBeside(replacement);
    const std::string stem = row.Sent.substr(0, row.Sent.size() - 4);
    EXPECT_EQ(beside, dir + "/" + stem + " (AI).txt");
    EXPECT_EQ(ReadTextFile(beside), answer);
    EXPECT_EQ(tarvon::test::FileModeBits(beside) & 0007u, 0u);
    EXPECT_EQ(SaveAIAnswerBeside(replacement), dir + "/" + stem + " (AI) (2).txt");
  }
}

// A text file changed while the person reviews the answer: after the review
// the answer is refused, and the other writer's line stays.
TEST(ViewerAIRewrite, AChangeDuringTheReviewIsKept) {
  TTempDir dir;
  const std::string file = dir / "notes.txt";
  WriteBytes(file, "one\n");
  const std::string modelText = Envelope("one\ntwo\n");
  std::string reviewed;
  try {
    ReplaceFileFromAIResponse(file, modelText, [&](TAITextReview& review) {
      reviewed = review.OldText;
      tarvon::AppendToFile(file, "added meanwhile\n");
      return true;
    });
    ADD_FAILURE() << "replaced";
  } catch (const tarvon::EFileChanged& e) {
    EXPECT_EQ(e.Why, "it was changed");
  }
  EXPECT_EQ(reviewed, "one\n");
  EXPECT_EQ(ReadTextFile(file), "one\nadded meanwhile\n");
}
