// The window's doors that replace a person's file, met by another program,
// a kill, a full disk and root: Save Image As over a file that changed, a
// replacement killed between its steps, and an AI answer that cannot be
// written where it was meant to go.
#include "ViewerForm.h"
#include "ViewerFormFixture.h"
#include "ViewerImageFile.h"
#include "ViewerTestSupport.h"
#include "base/Base64.h"
#include "base/FileAsRead.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/testsupport/FakeHttpsService.h"
#include "base/testsupport/QtEventLoop.h"

#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon::viewer;
using namespace tarvon::viewer::test;

namespace {

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// The picture the window shows cropped to a square, its edit not yet saved.
void CropShownPicture(TViewerForm& form) {
  form.EditMenuAction("&Square (1:1)")->trigger();
  form.EditMenuAction("&Crop to Box")->trigger();
  WaitForImageWork(form);
  ASSERT_EQ(form.LoadedImage().size(), QSize(48, 48));
}

}  // namespace

// Save Image As onto the shown picture after another program put something
// else at its name: the person is asked about what stands there now, a
// link by the file it leads to, and Yes replaces that very file as it was
// when asked (keeping its owner, group and mode, as root too); one changed
// again during the question stays as the other program left it.
TEST_F(ViewerForm, SavingAnywayReplacesOnlyWhatStoodAtTheNameWhenAsked) {
  ASSERT_EQ(::geteuid(), 0u) << "files of another user need root";
  struct TRow {
    const char* Case;
    bool Link;         // a link took the name, else another file did
    bool Yes;          // the answer to "replace anyway?"
    bool ChangedMeanwhile;  // the target is written again while the question is open
    bool Replaced;
  };
  const TRow rows[] = {
      {"a link, No", true, false, false, false},
      {"a link, Yes", true, true, false, true},
      {"a link, Yes, its file written during the question", true, true, true, false},
      {"another file, Yes", false, true, false, true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Case);
    TTempDir top;
    const std::string shown = top / "lk/e.png", important = top / "elsewhere/important.png";
    ASSERT_TRUE(tarvon::ForceDirectories(top / "lk") && tarvon::ForceDirectories(top / "elsewhere"));
    SavePicture(shown, Qt::white);
    SavePicture(important, Qt::green);
    auto form = Open({shown});
    ShowAt(*form);
    CropShownPicture(*form);
    // Another program moves the picture away and puts its own at the name.
    ASSERT_EQ(::rename(shown.c_str(), (top / "lk/moved.png").c_str()), 0);
    if (row.Link) {
      ASSERT_EQ(::symlink("../elsewhere/important.png", shown.c_str()), 0);
    } else {
      ASSERT_EQ(::rename(important.c_str(), shown.c_str()), 0);
    }
    const std::string target = row.Link ? important : shown;
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const std::string before = ReadTextFile(target);
    FPrompter.Messages.clear();
    FPrompter.YesNoAnswers = {row.Yes};
    FPrompter.DuringQuestion = [&] {
      if (row.ChangedMeanwhile) tarvon::AppendToFile(target, "written meanwhile");
    };
    FPrompter.SaveName = [&](const std::string&) { return shown; };
    form->SaveCurrentImageAs();
    WaitForImageWork(*form);

    ASSERT_FALSE(FPrompter.Messages.empty());
    const std::string resolved = tarvon::ResolvedPath(important);
    EXPECT_EQ(FPrompter.Messages[0].Text,
              row.Link ? "e.png was changed by another program since Pagelume read it (a link has taken its place).\n"
                         "It is now a link to " + resolved + ".\nDo you want to replace " + resolved +
                             " with the edited image anyway?"
                       : "e.png was changed by another program since Pagelume read it (another file has taken its "
                         "place).\nDo you want to replace it with the edited image anyway?");
    std::string error;
    EXPECT_EQ(ReadImageFile(target, error).size(), row.Replaced ? QSize(48, 48) : QSize(64, 48)) << error;
    if (!row.Replaced) {
      EXPECT_EQ(ReadTextFile(target), row.ChangedMeanwhile ? before + "written meanwhile" : before);
    }
    if (row.ChangedMeanwhile) {
      ASSERT_EQ(FPrompter.Messages.size(), 2u);
      EXPECT_EQ(FPrompter.Messages[1].Text,
                "The file " + shown + " was not replaced: it was changed since it was read.");
    }
    const struct stat st = StatOf(target);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    struct stat link {};
    ASSERT_EQ(::lstat(shown.c_str(), &link), 0);
    EXPECT_EQ(S_ISLNK(link.st_mode), row.Link);
    EXPECT_EQ(Names(top / "lk"), (std::vector<std::string> {"e.png", "moved.png"}));
    EXPECT_EQ(Names(top / "elsewhere"), row.Link ? std::vector<std::string> {"important.png"} : std::vector<std::string> {});
  }
}

namespace {
tarvon::TReplaceStep gKillAt = tarvon::TReplaceStep::Written;
void KillAtStep(tarvon::TReplaceStep step) {
  if (step == gKillAt) ::kill(::getpid(), SIGKILL);
}
}  // namespace

// A save or an AI rewrite killed between the steps of its replacement: the
// file under the name is the old one or the new one, whole, and what the
// run left under its temporary name (the new bytes, or the old file once the
// names were exchanged) goes when Pagelume starts again, by the run's
// journal; a person's file of a temporary's shape stays.
TEST_F(ViewerForm, AKilledReplacementLeavesNothingOnceTheViewerStartsAgain) {
  struct TRow {
    const char* Case;
    tarvon::TReplaceStep Step;
    bool New;  // the name holds the new bytes afterwards
  };
  const TRow rows[] = {
      {"killed with the temporary written", tarvon::TReplaceStep::Written, false},
      {"killed with the names exchanged", tarvon::TReplaceStep::Exchanged, true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Case);
    TTempDir top;
    const std::string file = top / "k.png";
    const std::string old = PngBytes(Qt::red), fresh = PngBytes(Qt::blue);
    WriteBytes(file, old);
    WriteBytes(top / ".k.png.part-Person", "a person's own file of that shape");
    gKillAt = row.Step;
    tarvon::test::TStartedChild writer(tarvon::test::StartChild([&] {
      tarvon::SetReplaceStepHookForTests(KillAtStep);
      tarvon::ReplaceFileAsRead(tarvon::ReadFileAsRead(file, 1 << 20), fresh);
      return 0;
    }));
    ASSERT_EQ(writer.Wait(), -1) << "the writer was to be killed";
    ASSERT_EQ(Names(top.Path()).size(), 3u) << "a temporary beside the file";
    EXPECT_EQ(ReadTextFile(file), row.New ? fresh : old);

    auto form = Open({file});
    EXPECT_TRUE(PumpUntil([&] { return Names(top.Path()).size() == 2; }));
    EXPECT_EQ(Names(top.Path()), (std::vector<std::string> {".k.png.part-Person", "k.png"}));
    EXPECT_EQ(ReadTextFile(file), row.New ? fresh : old);
  }
}

// An AI answer that cannot be written (the disk is full, there or beside
// the file) is not lost: the window offers another place for it, asks again
// when that fails too, and the file stays as it was.
TEST_F(ViewerForm, AnAIAnswerThatCannotBeWrittenIsOfferedForAnotherPlace) {
  tarvon::test::TFakeHttpsService& service = tarvon::test::TFakeHttpsService::Shared();
  SaveOpenAISettings();
  struct TRow {
    const char* Case;
    std::string Answer;
    std::vector<bool> Answers;
    std::vector<std::string> Questions;  // their first line
  };
  const std::string picture = PngBytes(Qt::blue);
  const std::vector<TRow> rows = {
      {"a picture for the picture", picture, {true, true},
       {"Cannot write file ", "Cannot write file "}},
      {"text for the picture, to go beside it", "words\n", {true, true, true},
       {"k.png was not replaced: the answer is text, not a picture.", "Cannot write file ", "Cannot write file "}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Case);
    tarvon::test::TOtherFileSystemDir disk(FDir.Path(), 1 << 20);
    ASSERT_TRUE(disk.Problem().empty()) << disk.Problem();
    const std::string file = disk / "k.png";
    WriteBytes(file, PngBytes(Qt::red));
    const std::string held = ReadTextFile(file);
    service.SetReply("/v1/responses", 200, OpenAIAnswerHolding(row.Answer));
    auto form = Open({file});
    ShowAt(*form);
    ASSERT_TRUE(tarvon::test::FillFileSystem(disk / "filler"));
    FPrompter.Messages.clear();
    FPrompter.YesNoAnswers = row.Answers;
    FPrompter.AnswerSuggestions.clear();
    // The first place chosen is on the full disk too, the second is not.
    std::vector<std::string> places = {disk / "again.png", FDir / "kept.png"};
    FPrompter.AnswerName = [&](const std::string&) {
      const std::string place = places.front();
      places.erase(places.begin());
      return place;
    };
    form->AIPromptMemo()->setPlainText("Make it blue");
    QTest::mouseClick(form->AIRewriteButton(), Qt::LeftButton);
    WaitForImageWork(*form);

    std::vector<std::string> questions;
    for (const auto& message : FPrompter.Messages)
      if (message.Kind == "question") questions.push_back(message.Text.substr(0, message.Text.find('\n')));
    ASSERT_EQ(questions.size(), row.Questions.size());
    for (std::size_t i = 0; i < questions.size(); ++i)
      EXPECT_TRUE(tarvon::StartsWith(questions[i], row.Questions[i])) << questions[i];
    EXPECT_TRUE(tarvon::EndsWith(FPrompter.Messages.back().Text, "The answer was saved as " + (FDir / "kept.png") + "."))
        << FPrompter.Messages.back().Text;
    EXPECT_EQ(ReadTextFile(FDir / "kept.png"), row.Answer);
    EXPECT_EQ(FPrompter.AnswerSuggestions.front(), disk / (row.Answer == picture ? "k (AI).png" : "k (AI).txt"));
    EXPECT_EQ(ReadTextFile(file), held);
    EXPECT_EQ(Names(disk.Path()), (std::vector<std::string> {"filler", "k.png"}));
    ::unlink((FDir / "kept.png").c_str());
  }
}
