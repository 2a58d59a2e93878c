#include "base/testsupport/TestSupport.h"
#include "tarvon3/remote/TarvonDownloadSupport.h"

#include "base/FileIo.h"
#include "base/LocalNames.h"
#include "base/testsupport/HttpTestServer.h"
#include "base/testsupport/TestServers.h"

#include <QCoreApplication>
#include <QDir>
#include <QUrl>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::test;

namespace {

THttpTestServer* GServer = nullptr;

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const QString& name : QDir(QString::fromStdString(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
    names.push_back(name.toStdString());
  return names;
}

std::string NextFree(const std::string& path) {
  if (!QFileInfo::exists(QString::fromStdString(path))) return path;
  for (int i = 2;; ++i) {
    const std::string candidate = path + " (" + std::to_string(i) + ")";
    if (!QFileInfo::exists(QString::fromStdString(candidate))) return candidate;
  }
}

class Downloads : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(GServer) << "the HTTP test server did not start"; }
  TDownloadResult ToFolder(const std::string& url, const TDownloadCredential& credential = {},
                           const TDownloadCallbacks& callbacks = {}) {
    TDownloadResult result;
    TryDownloadUrlToDirectory(url, FDir.Path(), "Tarvon3-test", NextFree, credential, callbacks, result);
    return result;
  }
  TTempDir FDir;
};

}  // namespace

TEST(DownloadNames, FromUrlsAndHeaders) {
  struct TRow {
    std::string Url, Name;
  } names[] = {
      {" https://h.test/files/report%202024.pdf?x=1#top ", "report 2024.pdf"},
      {"https://h.test/dir/", "dir"},
      {"https://h.test/a/..", "download"},
      {"https://h.test", "h.test"},
      {"https://h.test:8080", "8080"},
      {"https://h.test/a%2fb", "a_b"},
      {"https://h.test/a%0Ab%0Dc%09d%00e", "a_b_c_d_e"},
  };
  for (const TRow& row : names) EXPECT_EQ(GuessDownloadFileName(row.Url), row.Name) << row.Url;
  struct THeaders {
    std::vector<std::string> Lines;
    std::string Name;
  } headers[] = {
      {{"Content-Type: x", "Content-Disposition: attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf; filename=resume.pdf"},
       "r\xC3\xA9sum\xC3\xA9.pdf"},
      {{"content-disposition: attachment; filename=\"a:b.txt\""}, "a_b.txt"},
      {{"Content-Disposition: inline"}, ""},
      {{"Content-Disposition: attachment; filename=\"..\""}, ""},
      {{"Content-Disposition: attachment; filename=../../etc/x"}, ".._.._etc_x"},
      {{"Content-Disposition: attachment; filename*=UTF-8''two%0D%0Alines%1B.txt"}, "two__lines_.txt"},
  };
  for (const THeaders& row : headers) EXPECT_EQ(SuggestedFileNameFromHeaders(row.Lines), row.Name) << row.Lines.back();
  EXPECT_EQ(DownloadDomainFromUrl("https://user:pw@Files.Example.COM:8443/a/b?q=1"), "files.example.com");
  EXPECT_EQ(DownloadDomainFromUrl(""), "");
}

TEST_F(Downloads, IntoAFolderUnderTheServersNameThenAUniqueVariant) {
  const std::string url = GServer->Url("/disposition?value=attachment%3B%20filename%3D%22a.pdf%22");
  const TDownloadResult first = ToFolder(url);
  const TDownloadResult second = ToFolder(url);
  ASSERT_TRUE(first.Ok) << first.ErrorMessage;
  ASSERT_TRUE(second.Ok) << second.ErrorMessage;
  EXPECT_EQ(first.DownloadedPath, FDir / "a.pdf");
  EXPECT_EQ(second.DownloadedPath, FDir / "a.pdf (2)");
  EXPECT_EQ(FolderNames(FDir.Path()), (std::vector<std::string>{"a.pdf", "a.pdf (2)"}));
}

// A suggested name longer than a file name can be is cut to fit, its
// extension kept, before the file is named; its numbered variant fits too.
TEST_F(Downloads, ASuggestedNameTooLongForTheDiskIsCutToFit) {
  const std::string stem(296, 'n');
  const std::string header = "attachment; filename=\"" + stem + ".pdf\"";
  const std::string url =
      GServer->Url("/disposition?value=" + QUrl::toPercentEncoding(QString::fromStdString(header)).toStdString());
  TDownloadResult first, second;
  TryDownloadUrlToDirectory(url, FDir.Path(), "", UniqueNumberedPath, {}, {}, first);
  TryDownloadUrlToDirectory(url, FDir.Path(), "", UniqueNumberedPath, {}, {}, second);
  ASSERT_TRUE(first.Ok) << first.ErrorMessage;
  ASSERT_TRUE(second.Ok) << second.ErrorMessage;
  EXPECT_EQ(first.DownloadedPath, FDir / (stem.substr(0, 251) + ".pdf"));
  EXPECT_EQ(second.DownloadedPath, FDir / (stem.substr(0, 247) + " (2).pdf"));
  EXPECT_EQ(GuessDownloadFileName("https://h.test/" + std::string(300, 'u') + ".tar.gz"),
            std::string(252, 'u') + ".gz");
  // A multi-byte character is cut whole.
  EXPECT_EQ(SuggestedFileNameFromHeaders({"Content-Disposition: attachment; filename*=UTF-8''" + std::string(1, 'x') +
                                          [] {
                                            std::string text;
                                            for (int i = 0; i < 130; ++i) text += "%C3%A9";
                                            return text;
                                          }()}),
            "x" + [] {
              std::string text;
              for (int i = 0; i < 127; ++i) text += "\xC3\xA9";
              return text;
            }());
}

TEST_F(Downloads, FailuresAndSignIn) {
  const TDownloadCredential right{GServer->UserName(), GServer->Password()};
  struct TRow {
    std::string Url;
    TDownloadCredential Credential;
    bool Ok;
    TDownloadFailureKind Kind;
    std::string MessagePart;
  } rows[] = {
      {GServer->Url("/auth/doc.txt"), {}, false, TDownloadFailureKind::dfkAuthRequired, "401"},
      {GServer->Url("/auth/doc.txt"), {GServer->UserName(), "wrong"}, false, TDownloadFailureKind::dfkAuthRequired, "401"},
      {GServer->Url("/auth/doc.txt"), right, true, TDownloadFailureKind::dfkNone, ""},
      {GServer->Url("/missing"), {}, false, TDownloadFailureKind::dfkOther, "404"},
      {GServer->Url("/cut"), {}, false, TDownloadFailureKind::dfkOther, ""},
  };
  for (const TRow& row : rows) {
    TTempDir dir;
    TDownloadResult result;
    TryDownloadUrlToDirectory(row.Url, dir.Path(), "", NextFree, row.Credential, {}, result);
    EXPECT_EQ(result.Ok, row.Ok) << row.Url << ": " << result.ErrorMessage;
    EXPECT_EQ(result.FailureKind, row.Kind) << row.Url;
    EXPECT_NE(result.ErrorMessage.find(row.MessagePart), std::string::npos) << result.ErrorMessage;
    EXPECT_EQ(FolderNames(dir.Path()).size(), row.Ok ? 1u : 0u) << row.Url;
    if (row.Ok) {
      EXPECT_EQ(ReadTextFile(dir / "doc.txt"), "secret body");
    }
  }
}

// Credentials go to the origin the person signed in to, not to wherever it redirects.
TEST_F(Downloads, CredentialsStayWithTheirOrigin) {
  const TDownloadCredential credential{GServer->UserName(), GServer->Password()};
  struct TRow {
    std::string Target, Body;
  } rows[] = {{GServer->Url("/echo-auth"), "auth:yes"}, {GServer->OtherUrl("/echo-auth"), "auth:no"}};
  for (const TRow& row : rows) {
    const std::string url = GServer->Url("/redirect?to=" + QUrl::toPercentEncoding(QString::fromStdString(row.Target)).toStdString());
    TDownloadResult result;
    ASSERT_TRUE(TryDownloadUrlToFile(url, FDir / "echo.txt", "", credential, true, {}, result)) << result.ErrorMessage;
    EXPECT_EQ(ReadTextFile(FDir / "echo.txt"), row.Body) << row.Target;
  }
}

TEST_F(Downloads, ToAFileReplacesOnlyWhenAsked) {
  WriteTextFile(FDir / "t.bin", "old");
  ForceDirectories(FDir / "folder");
  struct TRow {
    std::string Target;
    bool Overwrite, Ok;
    std::string Message, Content;
  } rows[] = {
      {FDir / "t.bin", false, false, "The download completed, but the file could not be renamed.", "old"},
      {FDir / "t.bin", true, true, "", "xxxxx"},
      {FDir / "folder", true, false, "A folder already exists with that name.", ""},
      {FDir / "new/deeper/n.bin", false, true, "", "xxxxx"},
      {"n.bin", false, false, "No target directory was provided.", ""},
  };
  for (const TRow& row : rows) {
    TDownloadResult result;
    EXPECT_EQ(TryDownloadUrlToFile(GServer->Url("/files/f"), row.Target, "", {}, row.Overwrite, {}, result), row.Ok);
    EXPECT_EQ(result.ErrorMessage, row.Message) << row.Target;
    if (!row.Content.empty()) {
      EXPECT_EQ(ReadTextFile(row.Target), row.Content) << row.Target;
    }
  }
  EXPECT_EQ(FolderNames(FDir.Path()), (std::vector<std::string>{"folder", "new", "t.bin"}));
}

TEST_F(Downloads, CancelLeavesNothingAndProgressIsReported) {
  std::int64_t announced = 0, last = 0;
  TDownloadCallbacks callbacks;
  callbacks.OnProgress = [&](std::int64_t length, std::int64_t position) {
    announced = length;
    last = position;
  };
  callbacks.ShouldCancel = [&] { return last > 100000; };
  const TDownloadResult result = ToFolder(GServer->Url("/big"), {}, callbacks);
  EXPECT_FALSE(result.Ok);
  EXPECT_EQ(result.ErrorMessage, "");
  EXPECT_EQ(announced, 8 * 1024 * 1024);
  EXPECT_LT(last, 8 * 1024 * 1024);
  EXPECT_TRUE(FolderNames(FDir.Path()).empty());
}

// A redirect may name any scheme; only HTTP and HTTPS are followed, and a
// local file is never read into the download.
TEST_F(Downloads, RedirectsToFileAndDataAreRefused) {
  WriteTextFile(FDir / "local-secret.txt", "secret");
  for (const std::string& to : {"file://" + (FDir / "local-secret.txt"), std::string("data:text/plain,hello")}) {
    TTempDir dir;
    TDownloadResult result;
    const std::string url =
        GServer->Url("/redirect?to=" + QUrl::toPercentEncoding(QString::fromStdString(to)).toStdString());
    EXPECT_FALSE(TryDownloadUrlToDirectory(url, dir.Path(), "", NextFree, {}, {}, result)) << to;
    const std::string scheme = to.substr(0, to.find(':'));
    EXPECT_EQ(result.ErrorMessage, "The server redirected the download to a \"" + scheme + ":\" address; the redirect was refused.");
    EXPECT_TRUE(FolderNames(dir.Path()).empty()) << to;
  }
}

// The body goes to the disk block by block: a download far larger than the
// bound raises the process's peak memory by less than it.
TEST_F(Downloads, ALargeDownloadHoldsOnlyABlockInMemory) {
  tarvon::test::ResetPeakResident();
  const long long before = tarvon::test::ResidentKiB("VmRSS:");
  const std::int64_t size = 300LL * 1024 * 1024;
  const TDownloadResult result = ToFolder(GServer->Url("/big?size=" + std::to_string(size)));
  ASSERT_TRUE(result.Ok) << result.ErrorMessage;
  EXPECT_EQ(QFileInfo(QString::fromStdString(result.DownloadedPath)).size(), size);
  const long long peak = tarvon::test::ResidentKiB("VmHWM:");
  EXPECT_LT(peak - before, 50 * 1024) << "peak " << peak << " KiB, before " << before << " KiB";
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new TProgramServers<THttpTestServer>(GServer));
  return RUN_ALL_TESTS();
}
