#include "base/testsupport/TestSupport.h"
#include "tarvon3/remote/TarvonDownloadSupport.h"
#include "tarvon3/tasks/PendingTasks.h"
#include "tarvon3/tasks/TaskQueueController.h"
#include "tarvon3/tasks/TaskWorker.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/ItemIdentity.h"
#include "base/LocalNames.h"
#include "base/testsupport/HttpTestServer.h"
#include "base/testsupport/TestServers.h"

#include "tarvon3/remote/TransferTools.h"

#include <QCoreApplication>
#include <QDir>
#include <QUrl>
#include <fstream>
#include <gtest/gtest.h>
#include <cstdint>
#include <memory>
#include <optional>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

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
      // Without a path: the port, else the host, never a part of the user
      // info or of a bracketed host.
      {"https://u:secret@h.test", "h.test"},
      {"https://u:secret@h.test:8443/", "8443"},
      {"http://[::1]", "[__1]"},
      {"http://u:p@[fe80::1%25eth0]/", "[fe80__1%eth0]"},
      {"http://[fe80::1%25eth0]:8080", "8080"},
      {"https://u:pw@h.test/dir:x/", "x"},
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
  // The name a sign-in is remembered under: the host alone, a bracketed one
  // whole (every IPv6 server shared "[" before).
  const struct {
    std::string Url, Domain;
  } domains[] = {
      {"https://user:pw@Files.Example.COM:8443/a/b?q=1", "files.example.com"},
      {"http://[::1]:30350/f.txt?from=ann@127.0.0.1:30351/other.txt", "[::1]"},
      {"https://u:p@[FD00::10]:8443/x", "[fd00::10]"},
      {"http://[fe80::1%25eth0]/", "[fe80::1%25eth0]"},
      {"http://h/x?to=a@b:1", "h"},
      {"https://a:b@c@Host/", "host"},
      {"files.example.com/a", "files.example.com"},
      {"", ""},
  };
  for (const auto& row : domains) EXPECT_EQ(DownloadDomainFromUrl(row.Url), row.Domain) << row.Url;
}

// An address is fetched only where every reader takes it for the same
// server: a raw "\", "[" or "]" in its user info is read as user info by
// QUrl and curl, but a browser takes "\" for "/" and the host before it.
TEST(DownloadNames, AddressesWhoseUserInfoReadersReadApartAreRefused) {
  const struct {
    std::string Given;
    bool Fetched;
  } rows[] = {
      {"http://[::1]:30350\\@127.0.0.1:30351/x", false},
      {"http://ann\\x:pw@h.test/f", false},
      {"http://a[1]:pw@h.test/f", false},
      {"http://ann:p]w@h.test/f", false},
      {"http://ann:secret/pw@h.test/g", false},
      {"http://ann:p%5Cw%5B%5D@h.test/f", true},
      {"http://ann:pw@[::1]:8080/x", true},
      {"http://h.test/a\\b@c", true},
      {"http://h.test/?q=[a]@b", true},
      {" https://h.test/f ", true},
  };
  for (const auto& row : rows) EXPECT_EQ(IsDownloadableAddress(row.Given), row.Fetched) << row.Given;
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
    ASSERT_TRUE(TryDownloadUrlToFile(url, FDir / "echo.txt", "", credential, LocalItemIdentity(FDir / "echo.txt"), {},
                                     result))
        << result.ErrorMessage;
    EXPECT_EQ(ReadTextFile(FDir / "echo.txt"), row.Body) << row.Target;
  }
}

TEST_F(Downloads, ToAFileReplacesOnlyWhenAsked) {
  WriteTextFile(FDir / "t.bin", "old");
  ForceDirectories(FDir / "folder");
  const TItemIdentity nothing;
  struct TRow {
    std::string Target;
    TItemIdentity Replaces;
    bool Ok;
    std::string Message, Content;
  } rows[] = {
      {FDir / "t.bin", nothing, false, AppearedAfterQueuedText(FDir / "t.bin"), "old"},
      {FDir / "t.bin", LocalItemIdentity(FDir / "t.bin"), true, "", "xxxxx"},
      {FDir / "folder", LocalItemIdentity(FDir / "folder"), false, "A folder already exists with that name.", ""},
      {FDir / "new/deeper/n.bin", nothing, true, "", "xxxxx"},
      {"n.bin", nothing, false, "No target directory was provided.", ""},
  };
  for (const TRow& row : rows) {
    TDownloadResult result;
    EXPECT_EQ(TryDownloadUrlToFile(GServer->Url("/files/f"), row.Target, "", {}, row.Replaces, {}, result), row.Ok);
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

namespace {
constexpr int kHeldSize = 128 * 1024;

// A body of kHeldSize bytes whose second half the server sends only once a
// file exists at gate.
std::string HeldUrl(const std::string& name, const std::string& gate) {
  return GServer->Url("/held/" + name + "?size=" + std::to_string(kHeldSize) + "&gate=" +
                      QUrl::toPercentEncoding(QString::fromStdString(gate)).toStdString());
}

// Runs download on this thread while a second writer waits until the
// transfer into the download's sibling in folder is half done, then acts
// (during may be empty) and lets the server send the rest. What the writer
// left at target, or nothing when it never saw the transfer.
std::optional<TItemIdentity> WithSecondWriter(const std::string& folder, const std::string& target,
                                              const std::string& gate,
                                              const std::function<void(const std::string&)>& during,
                                              const std::function<void()>& download) {
  TSecondWriter writer({{folder, target, kHeldSize / 2, during, nullptr, [gate] { WriteTextFile(gate, ""); }}});
  download();
  return writer.Finish().front();
}

std::vector<std::string> PartsIn(const std::string& folder) {
  std::vector<std::string> parts;
  for (const std::string& name : FolderNames(folder))
    if (name.rfind(".tarvon-part-", 0) == 0) parts.push_back(name);
  return parts;
}
}  // namespace

// While the body arrives another program acts at the target: the download
// takes the name only while it is free, or in place of the very file the
// person chose to overwrite (a link there is replaced, never written
// through); whatever the other program put, changed or removed there stays
// as it left it, and the download fails naming it.
TEST_F(Downloads, ASecondWriterDuringTheTransferKeepsWhatItWrote) {
  const std::string elsewhere = FDir / "elsewhere.txt";
  WriteTextFile(elsewhere, "a file elsewhere");
  const std::string fifo = MakeSpecialItem(FDir / "pipe", "fifo");
  const auto write = [](const std::string& text) { return [text](const std::string& at) { WriteTextFile(at, text); }; };
  const auto linkTo = [](const std::string& to) {
    return [to](const std::string& at) { ASSERT_EQ(::symlink(to.c_str(), at.c_str()), 0); };
  };
  const auto append = [](const std::string& at) { AppendToFile(at, " and a second writer's line"); };
  const auto remove = [](const std::string& at) { ASSERT_EQ(::unlink(at.c_str()), 0); };
  const std::function<void(const std::string&)> none;
  enum TEnd { Arrives, Appeared, Changed };
  struct TRow {
    std::string Name;
    std::function<void(const std::string&)> Before;  // what the person saw there when choosing
    bool Overwrite;                                  // they chose to overwrite it
    std::function<void(const std::string&)> During;  // the second writer
    TEnd End;
  } rows[] = {
      {"free.bin", none, false, write("appeared"), Appeared},
      {"free-link", none, false, linkTo(elsewhere), Appeared},
      {"free-fifo-link", none, false, linkTo(fifo), Appeared},
      {"trailing blank \xff\xfe ", none, false, write("appeared"), Appeared},
      {"quiet \xff\xfe ", none, false, none, Arrives},
      {"chosen-appended.bin", write("mine"), true, append, Changed},
      {"chosen-rewritten.bin", write("mine"), true, write("mine"), Changed},
      {"chosen-removed.bin", write("mine"), true, remove, Changed},
      {"chosen-quiet.bin", write("mine"), true, none, Arrives},
      {"chosen-link", linkTo(elsewhere), true, none, Arrives},
      {"chosen-fifo-link", linkTo(fifo), true, none, Arrives},
      {"chosen-link-retargeted", linkTo(elsewhere), true,
       [&](const std::string& at) {
         ::unlink(at.c_str());
         ASSERT_EQ(::symlink(fifo.c_str(), at.c_str()), 0);
       },
       Changed},
  };
  const std::string folder = FDir / "t";
  ForceDirectories(folder);
  int n = 0;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string target = JoinPath(folder, row.Name);
    if (row.Before) row.Before(target);
    const TItemIdentity chosen = row.Overwrite ? LocalItemIdentity(target) : TItemIdentity{};
    const std::string gate = FDir / ("gate-" + std::to_string(++n));
    TDownloadResult result;
    const std::optional<TItemIdentity> left = WithSecondWriter(folder, target, gate, row.During, [&] {
      TryDownloadUrlToFile(HeldUrl("x.bin", gate), target, "", {}, chosen, {}, result);
    });
    ASSERT_TRUE(left) << "the second writer never saw the transfer";
    EXPECT_EQ(result.Ok, row.End == Arrives) << result.ErrorMessage;
    if (row.End == Arrives) {
      EXPECT_EQ(LocalItemIdentity(target).Type, TItemIdentity::TType::File);
      EXPECT_EQ(ReadFileBytes(target), std::string(kHeldSize, 'h'));
    } else {
      EXPECT_EQ(result.ErrorMessage, row.End == Appeared ? AppearedAfterQueuedText(target)
                                                         : EOverwriteTargetChanged(target, "").what());
      EXPECT_EQ(LocalItemIdentity(target), *left);
    }
    EXPECT_EQ(PartsIn(folder), std::vector<std::string>{});
  }
  EXPECT_EQ(ReadFileBytes(elsewhere), "a file elsewhere");
  EXPECT_TRUE(IsSpecialItem(fifo, "fifo"));
}

// A download task as the queue makes it: a URL whose target another
// program took during its transfer fails naming it, and the URLs after it
// still arrive; the overwrite the person chose replaces the very file they
// saw, and a URL without a conflict takes the next free name.
TEST_F(Downloads, ATaskGoesOnPastAURLWhoseTargetWasTakenMeanwhile) {
  RegisterUrlDownloader(MakeUrlDownloader());
  WriteTextFile(FDir / "c.txt", "mine, to be overwritten");
  WriteTextFile(FDir / "b.txt", "another b.txt");
  const std::string gate = FDir / "gate";
  TWorkspaceState workspace;
  TTaskQueueController queue(workspace);
  queue.EnqueueUrlDownload({HeldUrl("a.bin", gate), GServer->Url("/files/b.txt"), GServer->Url("/files/c.txt")},
                           FDir.Path(), "Download 3 URLs", {FDir / "a (2).bin", "", FDir / "c.txt"},
                           {TItemIdentity{}, TItemIdentity{}, LocalItemIdentity(FDir / "c.txt")});
  ASSERT_EQ(workspace.Tasks.size(), 1u);
  TTaskProgressReport last;
  TTaskWorkerHooks hooks;
  hooks.Report = [&](const TTaskProgressReport& report) { last = report; };
  TBackgroundTaskWorker worker(workspace.Tasks.front(), hooks);
  const std::optional<TItemIdentity> left =
      WithSecondWriter(FDir.Path(), FDir / "a (2).bin", gate,
                       [](const std::string& at) { WriteTextFile(at, "another program's a (2).bin"); },
                       [&] { worker.Execute(); });
  ASSERT_TRUE(left) << "the second writer never saw the transfer";
  EXPECT_EQ(last.Status, TTaskStatus::tsFailed);
  EXPECT_EQ(last.CompletedItems, 2);
  EXPECT_EQ(last.LastError,
            "1 of 3 items failed: \"a (2).bin\": " + AppearedAfterQueuedText(FDir / "a (2).bin"));
  EXPECT_EQ(LocalTreeListing(FDir.Path()),
            (std::vector<std::string>{"a (2).bin=another program's a (2).bin", "b (2).txt=xxxxx",
                                      "b.txt=another b.txt", "c.txt=xxxxx", "gate="}));
}

namespace {
// A listener whose queue of connections is full: the system drops every
// further connection's first packet, so a connection to it never completes,
// as to a server that stopped answering. Closed with the object.
struct TFullListener {
  int Listener = -1, Filler = -1, Port = 0;
  explicit TFullListener(int wanted = 0) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(wanted));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Listener < 0 || ::bind(Listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(Listener, 0) != 0 || ::getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    Filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Filler >= 0 && ::connect(Filler, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      Port = ntohs(address.sin_port);
  }
  ~TFullListener() {
    for (const int fd : {Filler, Listener})
      if (fd >= 0) ::close(fd);
  }
};
}  // namespace

// A server silent at any step of a download (the connection, the answer's
// head, the body after its first half, the next hop of a redirect) holds it
// no longer than a moment once the person cancels (looked at on a timer, not
// only when a block comes), and no longer than the stall limit when nobody
// does: it ends saying so. Nothing is left in the folder either way.
TEST_F(Downloads, ASilentServerAtAnyStepEndsTheDownloadAtACancelOrAtTheStallLimit) {
  TFullListener full;
  ASSERT_NE(full.Port, 0) << "no listener with a full queue: " << Reason();
  const auto encoded = [](const std::string& text) {
    return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
  };
  const auto silent = [&](const std::string& seen, const std::string& gate) {
    return "/silent?seen=" + encoded(seen) + "&gate=" + encoded(gate);
  };
  const std::string ours = GServer->Url("").substr(std::string("http://").size());
  const std::string other = GServer->OtherUrl("").substr(std::string("http://").size());
  enum class TStep { Connection, Head, Body, Redirect };
  struct TRow {
    const char* Name;
    TStep Step;
  } rows[] = {{"the connection", TStep::Connection},
              {"the answer's head", TStep::Head},
              {"the body", TStep::Body},
              {"a redirect's next hop", TStep::Redirect}};
  int counter = 0;
  for (const TRow& row : rows)
    for (const bool cancel : {true, false}) {
      SCOPED_TRACE(std::string(row.Name) + (cancel ? ", cancelled" : ", left to the stall limit"));
      const std::string name = "s" + std::to_string(++counter);
      const std::string seen = FDir / (name + ".seen"), gate = FDir / (name + ".gate");
      std::string url, server = ours;
      switch (row.Step) {
        case TStep::Connection:
          url = "http://127.0.0.1:" + std::to_string(full.Port) + "/x";
          server = "127.0.0.1:" + std::to_string(full.Port);
          break;
        case TStep::Head: url = GServer->Url(silent(seen, gate)); break;
        case TStep::Body: url = HeldUrl(name, gate); break;
        case TStep::Redirect:
          url = GServer->Url("/redirect?to=" + encoded(GServer->OtherUrl(silent(seen, gate))));
          server = other;
          break;
      }
      // The person presses Cancel once the server is silent at the step.
      std::atomic<std::int64_t> arrived{0};
      std::atomic<bool> cancelled{false};
      TDownloadCallbacks callbacks;
      callbacks.OnProgress = [&](std::int64_t, std::int64_t position) { arrived = position; };
      std::thread person;
      if (cancel) {
        callbacks.ShouldCancel = [&] { return cancelled.load(); };
        person = std::thread([&] {
          WaitUntil([&] {
            return row.Step == TStep::Connection || (row.Step == TStep::Body ? arrived >= kHeldSize / 2 : PathExists(seen));
          });
          cancelled = true;
        });
      } else {
        SetTransferStallLimitMs(2000);
      }
      ForceDirectories(FDir / name);
      TDownloadResult result;
      TryDownloadUrlToDirectory(url, FDir / name, "", NextFree, {}, callbacks, result);
      SetTransferStallLimitMs(0);
      if (person.joinable()) person.join();
      WriteTextFile(gate, "");
      EXPECT_FALSE(result.Ok);
      EXPECT_EQ(result.FailureKind, TDownloadFailureKind::dfkOther);
      EXPECT_EQ(result.ErrorMessage,
                cancel ? "" : "The server " + server + " sent nothing for 2 seconds, so the download was ended.");
      EXPECT_TRUE(FolderNames(FDir / name).empty());
    }
}

// Whether a failed download asks the person to sign in is told by the
// server's answer alone: a failure whose message names an address whose
// port holds "401" or "403" (a silent server here) is no refused sign-in,
// where the words of the message made it one and the task asked for a
// password.
TEST_F(Downloads, OnlyAnAnswerThatRefusesTheSignInAsksForOne) {
  for (const std::string digits : {"401", "403"}) {
    // The first free port that holds the digits, from 14010 (14030) on.
    std::unique_ptr<TFullListener> silent;
    for (int port = std::stoi("1" + digits + "0"); port < std::stoi("1" + digits + "0") + 10 && !silent; ++port) {
      auto tried = std::make_unique<TFullListener>(port);
      if (tried->Port != 0) silent = std::move(tried);
    }
    ASSERT_TRUE(silent) << "no free port holding " << digits;
    SCOPED_TRACE("port " + std::to_string(silent->Port));
    SetTransferStallLimitMs(2000);
    TDownloadResult result;
    TryDownloadUrlToDirectory("http://127.0.0.1:" + std::to_string(silent->Port) + "/doc.txt", FDir.Path(), "",
                              NextFree, {}, {}, result);
    SetTransferStallLimitMs(0);
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.ErrorMessage, "The server 127.0.0.1:" + std::to_string(silent->Port) +
                                       " sent nothing for 2 seconds, so the download was ended.");
    EXPECT_EQ(result.FailureKind, TDownloadFailureKind::dfkOther);
  }
}

// A download killed in mid-transfer leaves its sibling only until the
// task's leftovers are removed at the next start; a person's file of the
// sibling's shape stays.
TEST_F(Downloads, AKilledDownloadLeavesNothingOnceItsTaskIsRecovered) {
  const TScopedEnvironment data("LOCALAPPDATA", FDir / "appdata");
  const std::string folder = FDir / "t";
  WriteTextFile(folder + "/.tarvon-part-Pe4son", "a person's file");
  const std::string gate = FDir / "gate";  // opened only after the kill
  const std::string url = HeldUrl("k.bin", gate), target = folder + "/k.bin";
  const pid_t child = StartChild([&] {
    ::setenv("TARVON_TEST_DOWNLOAD_URL", url.c_str(), 1);
    ::setenv("TARVON_TEST_DOWNLOAD_TARGET", target.c_str(), 1);
    ::execl("/proc/self/exe", "/proc/self/exe", static_cast<char*>(nullptr));
    return 71;
  });
  ASSERT_NE(WaitForDownloadPart(folder, kHeldSize / 2), "");
  ASSERT_TRUE(KillProgram(child));
  WriteTextFile(gate, "");
  EXPECT_EQ(PartsIn(folder).size(), 2u);
  TTaskEntry task;
  task.Kind = TTaskKind::tkDownload;
  task.Status = TTaskStatus::tsRunning;
  task.ItemPaths = {url};
  task.TargetPath = folder;
  task.ResolvedTargetPaths = {target};
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  for (const TTaskEntry& recovered : RecoverLoadedTasks({task})) {
    ASSERT_TRUE(NeedsLeftoverRemoval(recovered));
    RemoveTaskLeftovers(recovered, now);
  }
  EXPECT_EQ(LocalTreeListing(folder), std::vector<std::string>{".tarvon-part-Pe4son=a person's file"});
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The child run of the test above: one download, killed in mid-transfer.
  if (const char* url = std::getenv("TARVON_TEST_DOWNLOAD_URL")) {
    TDownloadResult result;
    TryDownloadUrlToFile(url, std::getenv("TARVON_TEST_DOWNLOAD_TARGET"), "", {}, {}, {}, result);
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new TProgramServers<THttpTestServer>(GServer));
  return RUN_ALL_TESTS();
}
