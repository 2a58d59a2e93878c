#include "TarvonDbScriptSend.h"

#include "TarvonDbScriptModes.h"
#include "TarvonDbSession.h"
#include "base/Errors.h"
#include "base/RunSteps.h"
#include "base/Strings.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlResult>
#include <QVariant>

#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <sql.h>
#include <sqlext.h>

namespace tarvon::t3 {

using Engine = TDatabaseConnectionEngine;

namespace {

// MariaDB's answer to a statement that holds nothing to run (an executable
// comment for a later version than the server's).
constexpr unsigned kMySqlEmptyQuery = 1065;

struct TPgResultFree {
  void operator()(PGresult* result) const { ::PQclear(result); }
};
using TPgResult = std::unique_ptr<PGresult, TPgResultFree>;

// PostgreSQL's words for a failed statement: its severity and message, with
// its detail and hint (not its position within the statement, which names
// a line of the statement alone).
std::string PostgresErrorText(const PGresult* result) {
  const auto field = [&](int code) {
    const char* text = ::PQresultErrorField(result, code);
    return std::string(text ? text : "");
  };
  std::string text = field(PG_DIAG_MESSAGE_PRIMARY);
  if (text.empty()) return Trim(::PQresultErrorMessage(result));
  const std::string severity = field(PG_DIAG_SEVERITY);
  if (!severity.empty()) text = severity + ":  " + text;
  if (!field(PG_DIAG_MESSAGE_DETAIL).empty()) text += "\nDETAIL:  " + field(PG_DIAG_MESSAGE_DETAIL);
  if (!field(PG_DIAG_MESSAGE_HINT).empty()) text += "\nHINT:  " + field(PG_DIAG_MESSAGE_HINT);
  return text;
}

long MySqlVersionNumber(const std::string& version) {
  int major = 0, minor = 0, patch = 0;
  if (std::sscanf(version.c_str(), "%d.%d.%d", &major, &minor, &patch) < 2) return 999999;
  return major * 10000L + minor * 100L + patch;
}

}  // namespace

TScriptSender::TScriptSender(TDbConnection& connection) : FConnection(connection) {
  // Qt's MySQL driver lets a call hold several statements, whose results
  // after the first nobody reads: a script's statements go one a call, and
  // the server refuses a call that holds more, whatever misread it.
  if (auto* mysql = FConnection.ClientHandle<MYSQL*>(Engine::dceMySQL))
    if (::mysql_set_server_option(mysql, MYSQL_OPTION_MULTI_STATEMENTS_OFF) != 0)
      FConnection.Fail(std::to_string(::mysql_errno(mysql)), ::mysql_error(mysql));
}

TScriptDialect TScriptSender::Dialect() {
  TScriptDialect dialect;
  dialect.Engine = FConnection.Dialect();
  if (dialect.Engine == Engine::dceMySQL) {
    QSqlQuery query = FConnection.Open("select @@session.sql_mode, @@global.sql_mode, version()");
    if (query.next()) {
      dialect.SqlMode = query.value(0).toString().toStdString();
      dialect.GlobalSqlMode = query.value(1).toString().toStdString();
      dialect.ServerVersion = MySqlVersionNumber(query.value(2).toString().toStdString());
    }
  } else if (dialect.Engine == Engine::dcePostgreSQL) {
    QSqlQuery query = FConnection.Open(
        "select setting, reset_val from pg_catalog.pg_settings where name = 'standard_conforming_strings'");
    if (query.next()) {
      dialect.StandardStrings = query.value(0).toString() == "on";
      dialect.ResetStandardStrings = query.value(1).toString() == "on";
    }
    dialect.CopyIn = FConnection.ClientHandle<PGconn*>(Engine::dcePostgreSQL) != nullptr;
  } else if (dialect.Engine == Engine::dceSQLite) {
    dialect.CommentSemicolonEnds = FConnection.Engine() == Engine::dceODBC;
  }
  return dialect;
}

void TScriptSender::Send(const TScriptStatement& statement, const std::function<bool(std::string&)>& rows) {
  const std::string& text = statement.Text;
  if (auto* lite = FConnection.ClientHandle<sqlite3*>(Engine::dceSQLite)) {
    // Each statement SQLite reads in the text, every one stepped to its end.
    const char* from = text.c_str();
    const char* end = from + text.size();
    while (from < end) {
      sqlite3_stmt* prepared = nullptr;
      const char* tail = nullptr;
      if (::sqlite3_prepare_v2(lite, from, static_cast<int>(end - from), &prepared, &tail) != SQLITE_OK)
        FConnection.Fail(std::to_string(::sqlite3_extended_errcode(lite)), ::sqlite3_errmsg(lite));
      if (!prepared) break;  // blanks and comments alone
      int stepped = SQLITE_ROW;
      while (stepped == SQLITE_ROW) stepped = ::sqlite3_step(prepared);
      const std::string error = stepped == SQLITE_DONE ? "" : ::sqlite3_errmsg(lite);
      const int code = ::sqlite3_extended_errcode(lite);
      ::sqlite3_finalize(prepared);
      if (stepped != SQLITE_DONE) FConnection.Fail(std::to_string(code), error);
      from = tail;
    }
    return;
  }
  if (auto* pg = FConnection.ClientHandle<PGconn*>(Engine::dcePostgreSQL)) {
    if (!::PQsendQuery(pg, text.c_str())) FConnection.Fail("", ::PQerrorMessage(pg));
    std::string code, error;
    bool copied = false;
    while (TPgResult result{::PQgetResult(pg)}) {
      switch (::PQresultStatus(result.get())) {
        case PGRES_COPY_IN: {
          if (!statement.CopyIn || copied) {
            ::PQputCopyEnd(pg, "The script gives no rows for this statement.");
            break;
          }
          copied = true;
          std::string piece;
          bool sent = true;
          try {
            while (sent && rows(piece)) {
              FConnection.ThrowIfCut();
              sent = ::PQputCopyData(pg, piece.data(), static_cast<int>(piece.size())) == 1;
              RunStep("script: rows sent");
            }
          } catch (...) {
            // The session ends the copy, so that it can still roll back.
            ::PQputCopyEnd(pg, "The rows could not be read.");
            while (TPgResult rest{::PQgetResult(pg)}) {
            }
            throw;
          }
          if (!sent || ::PQputCopyEnd(pg, nullptr) != 1) error = ::PQerrorMessage(pg);
          break;
        }
        case PGRES_COPY_OUT: {
          char* row = nullptr;
          while (::PQgetCopyData(pg, &row, 0) > 0) ::PQfreemem(row);
          break;
        }
        case PGRES_BAD_RESPONSE:
        case PGRES_NONFATAL_ERROR:
        case PGRES_FATAL_ERROR:
          if (error.empty()) {
            const char* state = ::PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
            code = state ? state : "";
            error = PostgresErrorText(result.get());
          }
          break;
        default: break;
      }
    }
    if (!error.empty()) FConnection.Fail(code, error);
    if (::PQstatus(pg) != CONNECTION_OK) FConnection.Fail("", ::PQerrorMessage(pg));
    return;
  }
  if (auto* mysql = FConnection.ClientHandle<MYSQL*>(Engine::dceMySQL)) {
    const auto fail = [&] { FConnection.Fail(std::to_string(::mysql_errno(mysql)), ::mysql_error(mysql)); };
    if (::mysql_real_query(mysql, text.data(), static_cast<unsigned long>(text.size())) != 0) {
      if (::mysql_errno(mysql) == kMySqlEmptyQuery) return;
      fail();
    }
    for (;;) {
      if (MYSQL_RES* result = ::mysql_use_result(mysql)) {
        while (::mysql_fetch_row(result)) {
        }
        const bool failed = ::mysql_errno(mysql) != 0;
        ::mysql_free_result(result);
        if (failed) fail();
      } else if (::mysql_field_count(mysql) != 0) {
        fail();
      }
      const int next = ::mysql_next_result(mysql);
      if (next > 0) fail();
      if (next < 0) break;
    }
    return;
  }
  // ODBC: one call, and every result the driver has for it. SQLite's
  // driver reads a ";" in a comment as the statement's end: the comments
  // before the code, which SQLite keeps nowhere, are left out.
  QSqlQuery query(FConnection.Database());
  const bool lite = FConnection.Dialect() == Engine::dceSQLite;
  const QString sent = QString::fromStdString(lite ? text.substr(statement.CodeOffset) : text);
  if (!lite) {
    if (!query.exec(sent)) FConnection.Fail(query.lastError());
  } else {
    // SQLite has no server that a cancel could ask: the driver's own cancel
    // interrupts the statement while it runs.
    if (!query.prepare(sent)) FConnection.Fail(query.lastError());
    const QVariant handle = query.result()->handle();
    SQLHANDLE prepared = handle.isValid() && handle.metaType() == QMetaType::fromType<SQLHANDLE>()
                             ? *static_cast<const SQLHANDLE*>(handle.constData())
                             : nullptr;
    std::optional<TDbConnection::TStatementEnd> end;
    if (prepared) end.emplace(FConnection, [prepared] { ::SQLCancel(prepared); });
    if (!query.exec()) FConnection.Fail(query.lastError());
  }
  while (query.nextResult()) {
  }
  if (query.lastError().isValid() && query.lastError().type() != QSqlError::NoError) FConnection.Fail(query.lastError());
}

std::string TScriptSender::SettingsDiffer(const TScriptStatement& statement, const TScriptDialect& expected) {
  if (expected.Engine == Engine::dcePostgreSQL) {
    bool on = expected.StandardStrings;
    if (auto* pg = FConnection.ClientHandle<PGconn*>(Engine::dcePostgreSQL)) {
      // The server reports the setting with every change: asked after each statement.
      const char* value = ::PQparameterStatus(pg, "standard_conforming_strings");
      on = !value || std::string(value) == "on";
    } else if (!statement.Sets.empty()) {
      QSqlQuery query = FConnection.Open("show standard_conforming_strings");
      on = !query.next() || query.value(0).toString() == "on";
    }
    return on == expected.StandardStrings ? "" : std::string("standard_conforming_strings ") + (on ? "on" : "off");
  }
  if (expected.Engine == Engine::dceMySQL) {
    auto* mysql = FConnection.ClientHandle<MYSQL*>(Engine::dceMySQL);
    if (mysql && statement.Sets.empty()) {
      // The server reports NO_BACKSLASH_ESCAPES with every answer.
      const bool escapes = (mysql->server_status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) == 0;
      return escapes == MySqlModeEscapes(expected.SqlMode) ? "" : escapes ? "sql_mode without NO_BACKSLASH_ESCAPES"
                                                                           : "sql_mode with NO_BACKSLASH_ESCAPES";
    }
    if (statement.Sets.empty()) return "";
    QSqlQuery query = FConnection.Open("select @@session.sql_mode");
    const std::string mode = query.next() ? query.value(0).toString().toStdString() : "";
    return MySqlModeEscapes(mode) == MySqlModeEscapes(expected.SqlMode) &&
                   MySqlModeAnsiQuotes(mode) == MySqlModeAnsiQuotes(expected.SqlMode)
               ? ""
               : "sql_mode '" + mode + "'";
  }
  return "";
}

}  // namespace tarvon::t3
