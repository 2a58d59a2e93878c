// The forms by which the grid finds a row again, per engine and kind, and
// the terms they make: which columns compare as read, which by a form,
// which cannot be compared at all, and when a key's own term is left out.
#include "tarvon3/database/TarvonDbRowMatch.h"

#include "base/Errors.h"

#include <gtest/gtest.h>
#include <limits>

using namespace tarvon;
using namespace tarvon::t3;
using Engine = TDatabaseConnectionEngine;
using Kind = TDbValueKind;

// Each case hands ColumnMatch one column named c and compares the answer with the exact SQL text
// expected. A changed space or cast in a form therefore fails here even if the SQL still means the
// same.
TEST(DbRowMatchTest, EachEngineComparesEachKindByAFormOrAsReadOrNotAtAll) {
  struct Case {
    Engine Dialect;
    Kind ValueKind;
    const char* Form;  // "" where the value is bound back as read
    // An empty Form alone doesn't tell the two outcomes apart: MySQL's Int32 has none and is
    // compared as read, while ODBC's Text has none and cannot be compared at all.
    bool Matchable;
    // Only the MySQL Timestamp rows set this: TIMESTAMP and DATETIME arrive as the same kind, so
    // the declared type picks the form, whatever its letter case and with or without a precision
    // such as (6).
    const char* Declared = "";
    // False where the value as read may not identify the stored one, as with a MySQL TIMESTAMP;
    // the key's own term is then left out.
    bool BoundNamesValue = true;
  } cases[] = {
      {Engine::dceMySQL, Kind::Int32, "", true},
      {Engine::dceMySQL, Kind::Bytes, "", true},
      {Engine::dceMySQL, Kind::Text, "cast(`c` as binary)", true},
      {Engine::dceMySQL, Kind::Exact, "cast(`c` as binary)", true},
      {Engine::dceMySQL, Kind::Float, "cast(cast(`c` as double) as binary)", true},
      // A TIMESTAMP reads in the session's zone; DATETIME keeps none.
      {Engine::dceMySQL, Kind::Timestamp, "cast(unix_timestamp(`c`) as binary)", true, "timestamp(6)", false},
      {Engine::dceMySQL, Kind::Timestamp, "cast(unix_timestamp(`c`) as binary)", true, "TIMESTAMP", false},
      {Engine::dceMySQL, Kind::Timestamp, "cast(`c` as binary)", true, "datetime(6)"},
      {Engine::dceMySQL, Kind::Other, "cast(`c` as binary)", true},
      {Engine::dcePostgreSQL, Kind::Bool, "", true},
      {Engine::dcePostgreSQL, Kind::Bytes, "", true},
      {Engine::dcePostgreSQL, Kind::Float, "convert_to(\"c\"::text, current_setting('server_encoding'))", true},
      {Engine::dcePostgreSQL, Kind::TimeTz, "convert_to(\"c\"::text, current_setting('server_encoding'))", true},
      {Engine::dceSQLite, Kind::Int64,
       "case typeof(\"c\") when 'integer' then 'i' || \"c\" when 'real' then 'r' || printf('%!.17g', \"c\") when "
       "'text' then 't' when 'blob' then 'b' else 'n' end",
       true},
      // A DBMS behind ODBC that the tools do not know.
      {Engine::dceODBC, Kind::Int64, "", true},
      {Engine::dceODBC, Kind::Bool, "", true},
      {Engine::dceODBC, Kind::Text, "", false},
      {Engine::dceODBC, Kind::Float, "", false},
      {Engine::dceODBC, Kind::Date, "", false},
      {Engine::dceODBC, Kind::Bytes, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.Dialect)) + "/" + std::to_string(static_cast<int>(c.ValueKind)));
    TDbColumn column;
    column.Name = "c";
    column.Kind = c.ValueKind;
    column.DeclaredType = c.Declared;
    // The name goes into the forms as the caller quoted it, so each expected text above carries
    // its engine's quotes.
    const std::string quoted = c.Dialect == Engine::dceMySQL ? "`c`" : "\"c\"";
    const TDbColumnMatch match = ColumnMatch(c.Dialect, quoted, column);
    EXPECT_EQ(match.Form, c.Form);
    EXPECT_EQ(match.Matchable, c.Matchable);
    EXPECT_EQ(match.BoundNamesValue, c.BoundNamesValue);
    // Only SQLite reads a text's or blob's bytes in place of the value.
    EXPECT_EQ(match.BytesCompared, c.Dialect == Engine::dceSQLite ? "cast(\"c\" as blob)" : "");
    // The typeof guard gives an empty blob for an integer, a real or a NULL, where the plain cast
    // compared above would turn a number into the bytes of its text.
    EXPECT_EQ(match.Bytes, c.Dialect == Engine::dceSQLite
                               ? "case when typeof(\"c\") in ('text', 'blob') then cast(\"c\" as blob) else x'' end"
                               : "");
  }
}

// The forms here are marker texts, F(k) and B(k), so the cases check only which terms
// AppendMatchTerms adds, and in which order, not the SQL that ColumnMatch makes.
TEST(DbRowMatchTest, TermsFindNullsFormsAndKeysThroughTheirIndexUnlessTheDriverChangedTheValue) {
  // With its defaults a match has no form, is matchable and has a bound value that names the
  // stored one.
  const TDbColumnMatch plain;
  TDbColumnMatch form;
  form.Form = "F(k)";
  TDbColumnMatch none;
  none.Matchable = false;
  TDbColumnMatch lite;
  lite.Form = "F(k)";
  lite.BytesCompared = "B(k)";
  // A local time can stand for two instants. 1729989000 is 00:30 UTC on 2024-10-27; in central
  // Europe the clock showed 02:30 that night both then and an hour later, so only the form can
  // tell the two rows apart.
  TDbColumnMatch instant;
  instant.Form = "F(k)";
  instant.BoundNamesValue = false;
  struct Case {
    const char* Name;
    Engine Dialect;
    const TDbColumnMatch& Match;
    // A key gets "k = ?" ahead of its form, so that its index can be used. The term is dropped
    // where the bound value may differ from the stored one: a text holding U+FFFD, a SQLite real,
    // or a match whose BoundNamesValue is false.
    bool Key;
    // Bound is the value as read, Form and Bytes what the match's expressions gave for the same
    // row. A null Bytes adds no bytes term, as for SQLite's numbers.
    QVariant Bound, Form, Bytes;
    std::vector<std::string> Terms;
    // One value for each "?" in Terms; "k is null" binds none.
    int Values;
  } cases[] = {
      {"NULL", Engine::dceMySQL, form, true, QVariant(QMetaType::fromType<QString>()), QVariant(), QVariant(),
       {"k is null"}, 0},
      {"as read", Engine::dceMySQL, plain, false, QVariant(5), QVariant(), QVariant(), {"k = ?"}, 1},
      {"form", Engine::dceMySQL, form, false, QVariant(QString("a")), QVariant(QByteArray("a")), QVariant(),
       {"F(k) = ?"}, 1},
      {"key", Engine::dceMySQL, form, true, QVariant(QString("a")), QVariant(QByteArray("a")), QVariant(),
       {"k = ?", "F(k) = ?"}, 2},
      {"SQLite text key", Engine::dceSQLite, lite, true, QVariant(QString("a")), QVariant(QString("t")),
       QVariant(QByteArray("a")), {"k = ?", "F(k) = ?", "B(k) = ?"}, 3},
      {"SQLite key not UTF-8", Engine::dceSQLite, lite, true, QVariant(QString("a\uFFFDb")), QVariant(QString("t")),
       QVariant(QByteArray("a\xff" "b")), {"F(k) = ?", "B(k) = ?"}, 2},
      {"SQLite blob", Engine::dceSQLite, lite, false, QVariant(QByteArray("\x00")), QVariant(QString("b")),
       QVariant(QByteArray("\x00", 1)), {"F(k) = ?", "B(k) = ?"}, 2},
      {"SQLite real key", Engine::dceSQLite, lite, true, QVariant(0.1), QVariant(QString("r0.10000000000000001")),
       QVariant(), {"F(k) = ?"}, 1},
      {"SQLite integer key", Engine::dceSQLite, lite, true, QVariant(7LL), QVariant(QString("i7")), QVariant(),
       {"k = ?", "F(k) = ?"}, 2},
      {"PostgreSQL key not UTF-8", Engine::dcePostgreSQL, form, true, QVariant(QString("\uFFFD")),
       QVariant(QByteArray("\xff")), QVariant(), {"F(k) = ?"}, 1},
      {"no form, NULL", Engine::dceODBC, none, false, QVariant(), QVariant(), QVariant(), {"k is null"}, 0},
      {"MySQL TIMESTAMP key", Engine::dceMySQL, instant, true, QVariant(QString("2024-10-27 02:30:00")),
       QVariant(QByteArray("1729989000")), QVariant(), {"F(k) = ?"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The call appends to both vectors, so each case needs its own empty pair.
    std::vector<std::string> terms;
    std::vector<QVariant> values;
    AppendMatchTerms(c.Dialect, "k", c.Match, c.Key, c.Bound, c.Form, c.Bytes, terms, values);
    EXPECT_EQ(terms, c.Terms);
    EXPECT_EQ(static_cast<int>(values.size()), c.Values);
  }
  std::vector<std::string> terms;
  std::vector<QVariant> values;
  // A column that cannot be compared still matches a NULL by "k is null", as a case above shows;
  // any other value must throw, since no term could find its row.
  EXPECT_THROW(
      AppendMatchTerms(Engine::dceODBC, "k", none, false, QVariant(1.5), QVariant(), QVariant(), terms, values),
      EError);
}

// A SQLite value is made from its form and bytes as read: every storage
// class, the edges of integers and reals, texts in each encoding (bytes
// that are not UTF-8 shown replaced), and a NULL of the column's type.
TEST(DbRowMatchTest, SqliteValuesAreMadeFromTheirFormsAndBytes) {
  // The size is given because a QByteArray made from a plain char pointer ends at the first zero
  // byte, which would leave one byte of the first text and none of the second.
  const QByteArray utf16le("Z\0o\0\xeb\0", 6), utf16be("\0Z\0o\0\xeb", 6);
  struct Case {
    // The first letter is the storage class. After i or r comes the number itself; t and b stand
    // alone, and their content is in Bytes.
    const char* Form;
    QByteArray Bytes;
    const char* Encoding;
    // Seventeen significant digits are enough to give back the same double, so
    // "r0.10000000000000001" must become exactly 0.1.
    QVariant Value;
  } cases[] = {
      {"i-9223372036854775808", {}, "UTF-8", QVariant(std::numeric_limits<long long>::min())},
      {"i9223372036854775807", {}, "UTF-8", QVariant(std::numeric_limits<long long>::max())},
      {"r0.10000000000000001", {}, "UTF-8", QVariant(0.1)},
      {"r1.7976931348623157e+308", {}, "UTF-8", QVariant(std::numeric_limits<double>::max())},
      {"rInf", {}, "UTF-8", QVariant(std::numeric_limits<double>::infinity())},
      {"r-Inf", {}, "UTF-8", QVariant(-std::numeric_limits<double>::infinity())},
      {"t", QByteArray("Zo\xc3\xab"), "UTF-8", QVariant(QString("Zo\u00eb"))},
      {"t", QByteArray("a\xff" "b"), "UTF-8", QVariant(QString("a\uFFFDb"))},
      {"t", QByteArray(""), "UTF-8", QVariant(QString(""))},
      {"t", utf16le, "UTF-16le", QVariant(QString("Zo\u00eb"))},
      {"t", utf16be, "UTF-16be", QVariant(QString("Zo\u00eb"))},
      {"b", QByteArray("\x00\xff", 2), "UTF-8", QVariant(QByteArray("\x00\xff", 2))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Form) + " " + c.Encoding);
    // QString is passed as the column's type for every case, yet integers, reals and blobs must
    // come back as their own types: SQLite's storage class decides, not the column.
    const QVariant value = SqliteValueOfForm(QString(c.Form), c.Bytes, c.Encoding, QMetaType::fromType<QString>());
    // The types are compared on their own because QVariants of different numeric types can compare
    // equal.
    EXPECT_EQ(value.metaType(), c.Value.metaType());
    EXPECT_EQ(value, c.Value);
  }
  // A NULL has no storage class to take a type from, so here the column's type is the one that
  // counts.
  const QVariant null = SqliteValueOfForm(QString("n"), QByteArray(), "UTF-8", QMetaType::fromType<qlonglong>());
  EXPECT_TRUE(null.isNull());
  EXPECT_EQ(null.metaType(), QMetaType::fromType<qlonglong>());
}
