// SQL scripts run back under the session modes a server or a peer may have:
// MariaDB's sql_mode (NO_BACKSLASH_ESCAPES, ANSI_QUOTES) and PostgreSQL's
// standard_conforming_strings. An exported script gives back exactly the
// texts it was made from, whatever the mode of the export or of the run;
// a script exported earlier (backslashes written for the default mode) is
// still read as it was written; a person's own script keeps the server's mode.
#include "DbEngineServers.h"

#include "tarvon3/database/TarvonDbConnections.h"
#include "tarvon3/database/TarvonDbSession.h"
#include "tarvon3/database/TarvonDbStatement.h"
#include "tarvon3/database/TarvonDbTableCopy.h"
#include "tarvon3/database/TarvonDbTransfer.h"

#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/testsupport/QtEventLoop.h"

#include <QVariant>
#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::t3::test;
using namespace tarvon::test;

namespace {

class DbSessionModesTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    TestCoreApplication();
    ConfigureDbServers();
  }
};

// Texts that the modes read differently, and one that a script line should not carry.
std::vector<std::string> Texts(bool withNul) {
  std::vector<std::string> texts = {"C:\\Users\\ann\\new",
                                    "\\\\server\\share\\",
                                    "^\\d+\\.\\w*$",
                                    "{\"a\": \"x\\\"y\\\\z\\u00e9\"}",
                                    "it's \\' and \\\\'",
                                    "\\",
                                    "tab\there, line\r\nbreak; -- not a comment",
                                    "\xC3\xA9t\xC3\xA9 \\n",
                                    ""};
  if (withNul) texts.push_back(std::string(300, '\0') + "a\\b" + std::string(40, '\0'));
  return texts;
}

// Each row's id and the text's bytes in hexadecimal, as the server holds them.
std::vector<std::string> StoredTexts(const std::string& key, const std::string& database) {
  const std::string hex = key == "pg" ? "encode(convert_to(t, 'UTF8'), 'hex')" : "hex(t)";
  return Rows(key, database, "select id, lower(" + hex + ") from texts order by id");
}

void FillTexts(const std::string& key, const std::string& database, bool withNul) {
  TDbConnection connection(Configured(key), database);
  connection.Connect();
  connection.Exec("create table texts (id integer, t text)");
  TDbStatement insert(connection, "insert into texts (id, t) values (?, ?)");
  int id = 0;
  for (const std::string& text : Texts(withNul)) {
    insert.Bind(0, ++id);
    insert.Bind(1, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    insert.Exec();
  }
}

// Sets a mode for every new session of the server while it lives.
class TServerMode {
public:
  TServerMode(const std::string& key, const std::string& mode) : FKey(key) {
    if (key == "maria") DbServers()->Maria->Client("set global sql_mode = '" + mode + "';");
    else DbServers()->Postgres->Psql("postgres", "alter role tarvon set standard_conforming_strings = " + mode);
  }
  ~TServerMode() {
    if (FKey == "maria") DbServers()->Maria->Client("set global sql_mode = default;");
    else DbServers()->Postgres->Psql("postgres", "alter role tarvon reset standard_conforming_strings");
  }

private:
  std::string FKey;
};

TEST_F(DbSessionModesTest, AnExportedScriptGivesBackItsTextsUnderEveryModeOfExportAndRun) {
  struct Case {
    std::string Key;
    std::vector<std::string> Modes;
  } cases[] = {
      {"maria",
       {"STRICT_TRANS_TABLES,NO_ENGINE_SUBSTITUTION", "", "NO_BACKSLASH_ESCAPES", "ANSI_QUOTES",
        "ANSI,NO_BACKSLASH_ESCAPES"}},
      {"pg", {"on", "off"}},
      {"lite", {""}},
  };
  TTempDir folder;
  for (const Case& c : cases) {
    const bool files = c.Key == "lite";
    const std::string source = files ? "" : "src", target = files ? "" : "dst";
    const std::string targetKey = files ? "lite2" : c.Key;
    FillTexts(c.Key, source, c.Key != "pg");
    const std::vector<std::string> expected = StoredTexts(c.Key, source);
    ASSERT_EQ(expected.size(), Texts(c.Key != "pg").size());
    for (const std::string& exportMode : c.Modes) {
      const std::string script = folder / ("texts-" + c.Key + "-" + exportMode + ".sql");
      {
        std::unique_ptr<TServerMode> mode = files ? nullptr : std::make_unique<TServerMode>(c.Key, exportMode);
        std::string message;
        ExportDatabaseTableToFile(files ? BuildDatabaseTablePath(c.Key, "texts")
                                        : BuildDatabaseTablePath(c.Key, source, c.Key == "pg" ? "public.texts" : "texts"),
                                  script, TDatabaseTableExportFormat::dtefSQL, message);
      }
      for (const std::string& runMode : c.Modes) {
        SCOPED_TRACE(c.Key + ": exported under \"" + exportMode + "\", run under \"" + runMode + "\"");
        std::unique_ptr<TServerMode> mode = files ? nullptr : std::make_unique<TServerMode>(c.Key, runMode);
        std::string message;
        ASSERT_NO_THROW(ExecuteSqlFileInDatabase(script, TargetPathOf(targetKey, target), message));
        EXPECT_EQ(StoredTexts(targetKey, target), expected);
        Exec(targetKey, target, {"drop table texts"});
      }
    }
    Exec(c.Key, source, {"drop table texts"});
  }
}

// Scripts exported before texts were written alike for every mode: MySQL's
// backslashes doubled, PostgreSQL's as they stand. Under a mode that reads
// them otherwise they still give the exported text, while a script of the
// person's own (no export head) is read as the server's mode says.
TEST_F(DbSessionModesTest, EarlierExportsKeepTheirMeaningAndOwnScriptsTheServersMode) {
  struct Case {
    const char* Name;
    std::string Key, Mode, Script, Stored;
  } cases[] = {
      {"an earlier MariaDB export", "maria", "NO_BACKSLASH_ESCAPES",
       "-- Ordane SQL export\r\n-- Table: texts\r\ncreate table `texts` (`id` int, `t` text);\r\n"
       "insert into `texts` (`id`, `t`) values (1, 'C:\\\\x\\\\it''s');\r\n",
       "1|C:\\x\\it's"},
      {"an earlier PostgreSQL export", "pg", "off",
       "-- Ordane SQL export\r\n-- Table: public.texts\r\ncreate table \"public\".\"texts\" (\"id\" integer, \"t\" text);\r\n"
       "insert into \"public\".\"texts\" (\"id\", \"t\") values (1, 'C:\\x\\it''s');\r\n",
       "1|C:\\x\\it's"},
      {"a person's MariaDB script", "maria", "NO_BACKSLASH_ESCAPES",
       "create table texts (id int, t text);\ninsert into texts values (1, 'C:\\\\x');\n", "1|C:\\\\x"},
      {"a person's PostgreSQL script", "pg", "off",
       "create table texts (id int, t text);\ninsert into texts values (1, 'C:\\\\x');\n", "1|C:\\x"},
  };
  TTempDir folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteTextFile(folder / "script.sql", c.Script);
    {
      TServerMode mode(c.Key, c.Mode);
      std::string message;
      ASSERT_NO_THROW(ExecuteSqlFileInDatabase(folder / "script.sql", TargetPathOf(c.Key, "dst"), message));
    }
    EXPECT_EQ(Rows(c.Key, "dst", "select id, t from texts"), std::vector<std::string>{c.Stored});
    Exec(c.Key, "dst", {"drop table texts"});
  }
}

// A table's comment goes with the server-side copy of the table as the
// session's mode reads a backslash: the copy's comment is the source's.
TEST_F(DbSessionModesTest, AServerSideCopyKeepsACommentWithBackslashesUnderEveryMode) {
  DbServers()->Maria->Client("create table src.commented (id integer) comment = 'C:\\\\dir\\\\it''s';");
  for (const std::string mode : {"", "NO_BACKSLASH_ESCAPES"}) {
    SCOPED_TRACE(mode);
    {
      TServerMode serverMode("maria", mode);
      std::string message;
      ASSERT_NO_THROW(CopyDatabaseTableToTarget(BuildDatabaseTablePath("maria", "src", "commented"),
                                                TargetPathOf("maria", "dst"), TDatabaseTableCopyMode::dtcmCreate,
                                                message));
    }
    EXPECT_EQ(Rows("maria", "dst",
                   "select table_comment from information_schema.tables where table_schema = 'dst' and "
                   "table_name = 'commented'"),
              std::vector<std::string>{"C:\\dir\\it's"});
    Exec("maria", "dst", {"drop table commented"});
  }
  Exec("maria", "src", {"drop table commented"});
}

}  // namespace
