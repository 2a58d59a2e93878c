#include "ViewerForm.h"
#include "ViewerFormFixture.h"
#include "ViewerImageFile.h"
#include "ViewerQtText.h"
#include "ViewerShownPaths.h"
#include "ViewerTestSupport.h"
#include "base/Base64.h"
#include "base/FileIo.h"
#include "base/testsupport/FakeHttpsService.h"

#include <QApplication>
#include <QBuffer>
#include <QDropEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using namespace tarvon::viewer;
using namespace tarvon::viewer::test;

namespace {

// A "file:" URL of path's exact bytes, as a file manager puts it on a drop.
QUrl FileUrl(const std::string& path) {
  return QUrl::fromEncoded("file://" + QByteArray::fromStdString(path).toPercentEncoding("/"));
}

void Drop(TViewerForm& form, const std::string& path) {
  QMimeData data;
  data.setUrls({FileUrl(path)});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &enter);
  QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &event);
}

QSize PictureSize(const std::string& path) {
  std::string error;
  return ReadImageFile(path, error).size();
}

}  // namespace

// Names as the file system has them, through every door of the window: the
// command line, a drop, a file dialog's answer, Save Image As under the
// offered name, an export to that name elsewhere, and an AI rewrite; each
// checked by the bytes on disk.
TEST_F(ViewerForm, EveryKindOfNameIsOpenedSavedExportedAndRewrittenByteForByte) {
  tarvon::test::TFakeHttpsService& service = tarvon::test::TFakeHttpsService::Shared();
  SaveOpenAISettings();
  const std::string rewritten = PngBytes(QColor(20, 200, 90));
  service.SetReply("/v1/responses", 200, OpenAIAnswerHolding(rewritten));
  ASSERT_TRUE(tarvon::ForceDirectories(FDir / "out"));
  const std::string names[] = {"caf\xe9.png", std::string(251, 'L') + ".png", std::string(246, 'M') + ".png",
                               "-rf.png", "line\nbreak.png", " lead.png"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.substr(0, 12));
    const std::string path = FDir / name;
    SavePicture(path, Qt::white);

    auto form = Open({path});
    ShowAt(*form);
    EXPECT_EQ(form->Files(), std::vector<std::string> {path});
    EXPECT_EQ(form->LoadedImage().size(), QSize(64, 48));
    EXPECT_EQ(LocalPathOfShownText(PathToQString(path)), path);

    auto dropped = Open({FDir / "a.png"});
    Drop(*dropped, path);
    EXPECT_EQ(dropped->Files(), std::vector<std::string> {path});
    EXPECT_EQ(dropped->LoadedImage().size(), QSize(64, 48));

    std::string offered;
    FPrompter.SaveName = [&](const std::string& suggested) { return offered = suggested; };
    form->SaveCurrentImageAs();
    WaitForImageWork(*form);
    EXPECT_EQ(tarvon::ExtractFileDir(offered), FDir.Path());
    EXPECT_LE(tarvon::ExtractFileName(offered).size(), 255u);
    EXPECT_EQ(offered.substr(offered.size() - 12), "_cropped.png");
    EXPECT_EQ(PictureSize(offered), QSize(64, 48));

    const std::string exported = FDir / ("out/" + name);
    FPrompter.SaveName = [&](const std::string&) { return exported; };
    form->SaveCurrentImageAs();
    WaitForImageWork(*form);
    EXPECT_EQ(PictureSize(exported), QSize(64, 48));

    form->AIPromptMemo()->setPlainText("Make it green");
    QTest::mouseClick(form->AIRewriteButton(), Qt::LeftButton);
    WaitForImageWork(*form);
    EXPECT_EQ(tarvon::ReadFileBytes(path), rewritten);
    EXPECT_TRUE(FPrompter.Messages.empty()) << FPrompter.Messages.front().Text;
    FPrompter.Messages.clear();
  }
}

// Long names and line breaks never push the window out of shape: the state
// line and the empty view's message keep within the window as it opened
// (such a name made its smallest width thousands of pixels).
TEST_F(ViewerForm, LongAndBrokenNamesKeepTheWindowsShape) {
  struct TRow {
    std::string Name;
    bool Picture;  // else bytes no reader can decode
  };
  const TRow rows[] = {
      {std::string(251, 'L') + ".png", true},
      {"line\nbreak " + std::string(200, 'W') + ".png", true},
      {std::string(251, 'D') + ".png", false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name.substr(0, 12));
    if (row.Picture)
      SavePicture(FDir / row.Name, Qt::white);
    else
      WriteBytes(FDir / row.Name, "\x89PNG damaged");
    auto form = Open({FDir / row.Name, FDir / "a.png"});
    ShowAt(*form);
    EXPECT_LT(form->minimumSizeHint().width(), 900);
    EXPECT_EQ(form->width(), 900);
    EXPECT_EQ(Status(*form).find('\n'), std::string::npos) << Status(*form);
    EXPECT_NE(Status(*form).find("\xE2\x80\xA6"), std::string::npos) << Status(*form);
    EXPECT_NE(Status(*form).find("  |  100%  |  "), std::string::npos) << Status(*form);
  }
}
