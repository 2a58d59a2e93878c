/*
 * Checks how a typed command line is judged and launched: whether it needs a console, how it
 * splits into words, which script file a name leads to, and what process is built for it. A
 * fixture writes small scripts into a temporary folder and points PATH at one of its subfolders
 * before each test. The tests then pass command text together with that folder and compare the
 * results with fixed expectations, so changing a script's text can change the answer of rows that
 * name it.
 */
#include "tarvon3/panes/TarvonCommandExecution.h"

#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tarvon;
using namespace tarvon::t3;

namespace {

// A working folder with scripts beside it and a folder of its own on PATH.
class CommandExecutionTest : public ::testing::Test {
protected:
  // GoogleTest builds a new fixture object for each test, so the scripts are written afresh and a
  // test may add more without affecting the others.
  void SetUp() override {
    Script("asks.sh", "#!/bin/sh\n# asks for a name\necho name?\nread name\necho \"hello $name\"\n");
    Script("lists.sh", "#!/usr/bin/env bash\nls -l\n\necho done\n");
    // Neither line part reads input itself. The answer must come from following both scripts:
    // lists.sh asks for nothing, asks.sh does, so the whole needs a console.
    Script("nested.sh", "#!/bin/sh\n./lists.sh && ./asks.sh\n");
    Script("opens-shell", "#!/bin/bash\necho starting\nbash\n");
    Script("plain.sh", "ls\n");                            // no "#!" line: a shell script by its extension
    Script("tool.py", "#!/usr/bin/python3\ninput()\n");     // another language: run piped
    Script("loop.sh", "#!/bin/sh\n./loop.sh\n");            // calls itself
    Script("onpath/from-path", "#!/bin/sh\nread answer\n");
    // The text asks for input as well, so the expected answer holds even for an account such as
    // root, which can read the file despite the mode bits set next.
    Script("unreadable.sh", "#!/bin/sh\nread x\n");
    ::chmod((FDir / "work/unreadable.sh").c_str(), 0000);
    // The explicit length 6 keeps the two NUL bytes, where a plain C string would end at the
    // first. The literal is split after \x7f because E is a hex digit and would otherwise be taken
    // into the escape.
    Script("binary", std::string("\x7f" "ELF\0\0", 6));
    // read inside the grammar's compound commands
    Script("in-if.sh", "#!/bin/sh\nif [ -t 1 ]; then read x; fi\n");
    Script("in-loop.sh", "#!/bin/bash\nfor i in 1 2; do echo $i; read x; done\n");
    Script("in-function.sh", "#!/bin/sh\nask() { read answer; }\nask\n");
    Script("in-case.sh", "#!/bin/sh\ncase \"$1\" in\n  -y) echo yes;;\n  *) read answer;;\nesac\n");
    // The counterpart of the four scripts above: the same kinds of compound command, but no read,
    // so the grammar words alone must not lead to a console.
    Script("no-input.sh", "#!/bin/sh\nif true; then ls; fi\nfor i in 1 2; do echo $i; done\nf() { echo f; }\n");
  }
  // A name may hold a subfolder, as in "onpath/from-path". The fixture creates no folders itself,
  // so it relies on WriteTextFile for that. The mode is set after writing, since the file must
  // exist first.
  void Script(const std::string& name, const std::string& text) {
    test::WriteTextFile(FDir / ("work/" + name), text);
    ::chmod((FDir / ("work/" + name)).c_str(), 0755);
  }
  std::string Work() const { return FDir / "work"; }

  test::TTempDir FDir;
  // Must stay declared below FDir: members are initialised in declaration order and this value is
  // built from the folder's path. The system folders at the end let names such as ls be found as
  // programs.
  test::TScopedEnvironment FEnv{"PATH", "relative/bin:" + FDir / "work/onpath" + ":/usr/bin:/bin"};
};

}  // namespace

TEST_F(CommandExecutionTest, CommandsThatNeedAConsole) {
  struct TRow {
    std::string Command;
    bool Console;
  };
  // Each row pairs a command line with the expected answer. For example, in "sudo -u ann -E bash
  // -c ls" the word ann belongs to -u, so the command is bash, and its -c text ls asks for
  // nothing: false. In "for read in a b; do echo $read; done" read is only a variable name: false.
  const TRow rows[] = {
      {"ls -l", false},
      {"bash", true},
      {"/bin/bash", true},
      {"sh -c 'ls -l'", false},
      {"bash -c \"echo a; read b\"", true},  // the command run by -c asks for input
      {"bash -lc ls", false},
      {"bash -i", true},
      {"zsh -i -c ls", true},                 // kept open
      {"dash -s", true},                      // commands from the keyboard
      {"fish", true},
      {"bash lists.sh", false},
      {"bash asks.sh", true},
      {"echo a & bash", true},                // the part after the separator decides
      {"echo a && bash", true},
      {"echo a | bash -c ls", false},
      {"echo a; sh", true},
      {"echo 'a & bash'", false},             // quoted: no separator
      {"echo \"a | bash\"", false},
      {"echo a \\& bash", false},             // escaped: no separator
      {"read line", true},
      {"select x in a b; do echo $x; done", true},
      {"console: ls", true},
      {"CONSOLE:ls", true},
      {"exec bash", true},
      {"LANG=C bash", true},
      {"nohup ./lists.sh", false},
      {"./asks.sh", true},
      {"asks.sh", true},                      // found in the working folder
      {"./lists.sh", false},
      {"./nested.sh", true},
      {"./opens-shell arg", true},
      {"plain.sh", false},
      {"./tool.py", false},
      {". ./asks.sh", true},
      {"source lists.sh", false},
      {"from-path", true},                    // found on PATH
      {"./loop.sh", false},                   // the depth ends the walk
      {"./unreadable.sh", true},              // asks, or cannot be read (which needs one too)
      {"missing-command", false},
      {"./binary", false},
      {"", false},
      // the grammar's words in front of a command
      {"if true; then read x; fi", true},
      {"while true; do read x; done", true},
      {"until false; do read x; done", true},
      {"for f in a b; do read x; done", true},
      {"f() { read x; }; f", true},
      {"function ask { read x; }", true},
      {"case $a in y) read b;; esac", true},
      {"(read x)", true},
      {"! read x", true},
      {"if true; then ls; fi", false},
      {"for read in a b; do echo $read; done", false},
      {"./in-if.sh", true},
      {"./in-loop.sh", true},
      {"./in-function.sh", true},
      {"./in-case.sh", true},
      {"./no-input.sh", false},
      // an option's value is no script
      {"bash -o pipefail -c 'read x'", true},
      {"bash -o pipefail -c ls", false},
      {"bash -euo pipefail asks.sh", true},
      {"bash -euo pipefail lists.sh", false},
      {"bash +O extglob -c ls", false},
      {"bash -c -o pipefail 'read x'", true},
      {"bash --rcfile lists.sh", true},       // an interactive shell with another start file
      {"bash -o pipefail", true},
      // programs that run the command after their own options
      {"sudo bash", true},
      {"sudo -u ann -E bash -c ls", false},
      {"sudo --user ann ./asks.sh", true},
      {"sudo -i", true},
      {"sudo -s", true},
      {"sudo ls", false},
      {"env bash", true},
      {"env -u HOME LANG=C bash", true},
      {"env -i ls", false},
      {"timeout 5 bash", true},
      {"timeout -s KILL 5 ./asks.sh", true},
      {"timeout --signal KILL 5s ls", false},
      {"nice bash", true},
      {"nice -n 5 bash -c ls", false},
      {"nice -10 read x", true},
      {"nohup nice -n 2 timeout 9 env bash", true},
      {"stdbuf -o L ./asks.sh", true},
      // the mark counts at the start of the line only
      {"echo a; console:vi", false},
      {"  console:vi", true},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the streamed command tells which row
  // failed.
  for (const TRow& row : rows) EXPECT_EQ(CommandNeedsConsole(row.Command, Work()), row.Console) << row.Command;
}

TEST_F(CommandExecutionTest, TokensAndScripts) {
  struct TTokens {
    std::string Text;
    std::vector<std::string> Tokens;
  };
  // Quoted and bare pieces that touch form one word, so "c d"e gives c de. Inside single quotes a
  // backslash is an ordinary character: the third row yields a backslash and an n, not a newline.
  const TTokens texts[] = {
      {"  ls  -l\t'a b' \"c d\"e", {"ls", "-l", "a b", "c de"}},
      {"a\\ b 'it''s' \"say \\\"hi\\\"\"", {"a b", "its", "say \"hi\""}},
      {"'\\n'", {"\\n"}},
  };
  for (const TTokens& row : texts) {
    // TakeToken removes what it returns from the front of its argument, so the loop works on a
    // copy. It ends only because each call shortens the text.
    std::string text = row.Text;
    std::vector<std::string> tokens;
    while (!text.empty()) tokens.push_back(TakeToken(text));
    EXPECT_EQ(tokens, row.Tokens) << row.Text;
  }

  EXPECT_EQ(ResolveBatch("asks.sh", Work()), Work() + "/asks.sh");
  // The leading ./ does not survive into the result, which is the same full path a bare name would
  // give.
  EXPECT_EQ(ResolveBatch("./lists.sh", Work()), Work() + "/lists.sh");
  EXPECT_EQ(ResolveBatch("from-path", Work()), FDir / "work/onpath/from-path");
  // The file exists in the working folder, yet the result is empty because its first line names
  // Python rather than a shell.
  EXPECT_EQ(ResolveBatch("tool.py", Work()), "");
  EXPECT_EQ(ResolveBatch("ls", Work()), "");  // a program, not a script
  EXPECT_EQ(ResolveBatch("missing", Work()), "");
}

TEST_F(CommandExecutionTest, TheProcessOfACommand) {
  // Both variables are fixed so that the expected program paths do not depend on the machine's own
  // settings. The checks only look at the fields of the returned process description.
  test::TScopedEnvironment env{{{"SHELL", "/bin/bash"}, {"TERMINAL", "/bin/true"}}};
  // The blanks around the command are dropped, while the inner one stays: the shell receives "ls
  // -l" as a single argument after -c.
  const TCommandProcess piped = ConfigureCommandProcess("  ls -l ", Work(), false);
  EXPECT_EQ(piped.Program, "/bin/bash");
  EXPECT_EQ(piped.Arguments, (TStringArray{"-c", "ls -l"}));
  EXPECT_EQ(piped.WorkingDirectory, Work());
  // The mark is removed whatever its case, leaving ./asks.sh. With a console the terminal becomes
  // the program, and the shell moves into the arguments behind -e.
  const TCommandProcess console = ConfigureCommandProcess("Console: ./asks.sh", Work(), true);
  EXPECT_EQ(console.Program, "/bin/true");
  EXPECT_EQ(console.Arguments, (TStringArray{"-e", "/bin/bash", "-c", "./asks.sh"}));
  EXPECT_TRUE(console.Interactive);

  // A SHELL that names no existing file falls back to /bin/sh.
  test::TScopedEnvironment noShell{"SHELL", FDir / "no-such-shell"};
  EXPECT_EQ(ConfigureCommandProcess("ls", Work(), false).Program, "/bin/sh");
  // A shell whose quoting is not sh's runs nothing typed for sh.
  Script("bin/fish", "#!/bin/sh\n");
  Script("bin/zsh", "#!/bin/sh\n");
  for (const char* shell : {"bin/fish"}) {
    test::TScopedEnvironment other{"SHELL", FDir / ("work/" + std::string(shell))};
    EXPECT_EQ(ConfigureCommandProcess("ls", Work(), false).Program, "/bin/sh");
    // Index 1 is the shell's place, right after -e, so the fallback is checked for the console
    // form too.
    EXPECT_EQ(ConfigureCommandProcess("ls", Work(), true).Arguments[1], "/bin/sh");
  }
  test::TScopedEnvironment zsh{"SHELL", FDir / "work/bin/zsh"};
  EXPECT_EQ(ConfigureCommandProcess("ls", Work(), false).Program, FDir / "work/bin/zsh");
}
