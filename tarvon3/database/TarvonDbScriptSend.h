#pragma once
#include <functional>
#include <string>

#include "TarvonDbScriptReader.h"

// A script's statements sent to the engine as its own client sends them,
// every result each one gives read and its failure reported. A native
// connection sends through the engine's client library: SQLite's statement
// by statement as SQLite reads them, PostgreSQL's with a COPY's rows through
// the copy protocol, MySQL's one statement a call (its server refuses a
// second). An ODBC connection sends one call a
// statement through the driver and reads each result it gives. Belongs to
// the connection's thread; the connection must outlive it.
namespace tarvon::t3 {

class TDbConnection;

class TScriptSender {
public:
  // The connection is connected. Throws EError when its session cannot be
  // made to take one statement a call.
  explicit TScriptSender(TDbConnection& connection);

  // How the route reads a script, with the session's settings as they stand
  // now. Throws EError when the server cannot say them.
  TScriptDialect Dialect();

  // Runs the statement (one with code); rows gives a COPY's rows. Throws as
  // TDbConnection::Fail does, with the engine's words.
  void Send(const TScriptStatement& statement, const std::function<bool(std::string&)>& rows);

  // Empty when the session's settings that the reading of the rest depends
  // on are those the reader expects after the statement; otherwise what the
  // session holds ("sql_mode 'ANSI_QUOTES'").
  std::string SettingsDiffer(const TScriptStatement& statement, const TScriptDialect& expected);

private:
  TDbConnection& FConnection;
};

}  // namespace tarvon::t3
