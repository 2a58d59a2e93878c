#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/LastCloseNotes.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tarvon;

// The notes of closes the system asked for: appended by each close, shown by
// the next start each once, and forgotten only while the file is still as
// the start read it (a close's notes added after that look stay for a later
// start). A FIFO at the file's name is refused and never waited at.
TEST(LastCloseNotes, AreKeptUntilAStartHasShownThemAndNeverWaitAtAFifo) {
  test::TTempDir dir;
  const std::string file = dir / kLastCloseNotesFileName;
  EXPECT_EQ(ReadLastCloseNotes(dir.Path(), "Pagelume").Text, "");
  AddLastCloseNotes(dir / "made", {"a: first\nsecond line"});
  AddLastCloseNotes(dir / "made", {"b: \xff.png", "a: first\nsecond line"});
  const TLastCloseNotes read = ReadLastCloseNotes(dir / "made", "Pagelume");
  EXPECT_EQ(read.Text,
            "When the system last closed Pagelume, it could not tell you or keep this:\n\na: first\nsecond "
            "line\n\nb: \xEF\xBF\xBD.png");
  AddLastCloseNotes(dir / "made", {"c: a later close"});
  ForgetLastCloseNotes(read);
  const TLastCloseNotes again = ReadLastCloseNotes(dir / "made", "Pagelume");
  EXPECT_NE(again.Text.find("c: a later close"), std::string::npos);
  ForgetLastCloseNotes(again);
  EXPECT_FALSE(PathExists(dir / ("made/" + std::string(kLastCloseNotesFileName))));

  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_THROW(AddLastCloseNotes(dir.Path(), {"d"}), EError);
  const TLastCloseNotes fifo = ReadLastCloseNotes(dir.Path(), "Pagelume");
  EXPECT_EQ(fifo.Text.find("When the system last closed Pagelume, it could not tell you or keep this:\n\nThe notes of "
                           "that close cannot be read: "),
            0u);
  ForgetLastCloseNotes(fifo);
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
