#pragma once
#include <QSqlQuery>
#include <QVariant>
#include <memory>
#include <string>
#include <vector>

// A statement with values bound by position, prepared once and run as often
// as needed, on one connection and inside its transaction. Placeholders are
// "?" or ":p<n>" (numbered in the order they appear). Through ODBC the values
// go to the driver manager directly, each with its exact length: Qt's ODBC
// driver counts a text's terminating NUL into its length, and MariaDB's
// driver stores that NUL. The statement must go before its connection.
namespace tarvon::t3 {

class TDbConnection;

class TDbStatement {
public:
  // Throws EError with the engine's message.
  TDbStatement(TDbConnection& connection, const std::string& sql);
  ~TDbStatement();
  TDbStatement(const TDbStatement&) = delete;
  TDbStatement& operator=(const TDbStatement&) = delete;

  // index counts from 0. A null QVariant of a type binds a NULL of that type;
  // a variant that is not null binds a value, an empty text or byte string
  // included.
  void Bind(int index, const QVariant& value);
  // Runs the statement with the values bound; throws EError.
  void Exec();
  // Rows the last run changed (as the engine counts them).
  long long RowsAffected() const;
  // The rows of a select, forward only: false after the last one.
  bool Next();
  // A value of the current row (through ODBC as text); may be read again.
  QVariant Value(int column) const;

  class TOdbc;  // the ODBC side, in the source file

private:
  TDbConnection& FConnection;
  std::string FLockSubject;
  QSqlQuery FQuery;
  std::unique_ptr<TOdbc> FOdbc;
};

// The statement with every ":p<n>" placeholder outside quoted text and
// identifiers turned into "?".
std::string PositionalPlaceholders(const std::string& sql);

}  // namespace tarvon::t3
