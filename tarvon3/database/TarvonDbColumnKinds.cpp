#include "TarvonDbColumnKinds.h"

#include "TarvonDbConnections.h"
#include "TarvonDbSession.h"
#include "TarvonDbStatement.h"
#include "TarvonDbTableCopy.h"
#include "TarvonDbTableSchema.h"
#include "base/Errors.h"
#include "base/Strings.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <algorithm>

namespace tarvon::t3 {

using Engine = TDatabaseConnectionEngine;
using Kind = TDbValueKind;

namespace {

// "numeric(38,10)" -> 38 and 10; missing numbers stay -1.
void ParseTypeArguments(const std::string& type, int& first, int& second) {
  first = second = -1;
  const std::size_t open = type.find('(');
  if (open == std::string::npos) return;
  const std::vector<std::string> parts = Split(type.substr(open + 1, type.find(')', open) - open - 1), ',');
  const auto number = [](const std::string& text) {
    const std::string t = Trim(text);
    if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos || t.size() > 6) return -1;
    return std::stoi(t);
  };
  if (!parts.empty()) first = number(parts[0]);
  if (parts.size() > 1) second = number(parts[1]);
}

// The declared type of every column, by name; empty where the source has
// no catalogue the tools read (an ODBC source of another DBMS).
std::vector<std::pair<std::string, std::string>> DeclaredColumnTypes(TDbConnection& connection,
                                                                     const std::string& table) {
  std::vector<std::pair<std::string, std::string>> types;
  const Engine dialect = connection.Dialect();
  if (dialect == Engine::dcePostgreSQL) {
    // information_schema drops the precision of numbers and times.
    TDbStatement query(connection,
                       "select attname, format_type(atttypid, atttypmod) from pg_attribute where attrelid = "
                       "?::regclass and attnum > 0 and not attisdropped order by attnum");
    query.Bind(0, QString::fromStdString(connection.Quote(table)));
    query.Exec();
    while (query.Next())
      types.emplace_back(query.Value(0).toString().toStdString(), query.Value(1).toString().toStdString());
  } else if (dialect == Engine::dceMySQL || dialect == Engine::dceSQLite) {
    for (const TDbFieldInfo& field : LoadTableFields(connection, table)) types.emplace_back(field.Name, field.Type);
  }
  return types;
}

// The kind of a field from the driver's type alone.
Kind KindFromField(const QSqlField& field) {
  switch (field.metaType().id()) {
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort: return Kind::Int16;
    case QMetaType::Int: return Kind::Int32;
    case QMetaType::UInt:
    case QMetaType::LongLong: return Kind::Int64;
    case QMetaType::ULongLong: return Kind::UInt64;
    case QMetaType::Bool: return Kind::Bool;
    case QMetaType::Double:
    case QMetaType::Float: return Kind::Float;
    case QMetaType::QDate: return Kind::Date;
    case QMetaType::QByteArray: return Kind::Bytes;
    default: return Kind::Other;
  }
}

}  // namespace

TDbColumn ColumnFromDeclaredType(const std::string& declared, Engine dialect) {
  const std::string type = ToLowerAscii(Trim(declared));
  const std::string head = type.substr(0, type.find_first_of("( "));
  const auto has = [&](const char* word) { return type.find(word) != std::string::npos; };
  TDbColumn column;
  column.DeclaredType = Trim(declared);
  if (dialect == Engine::dceSQLite && has("int")) {
    // Integer affinity: every SQLite integer is 64-bit.
    column.Kind = Kind::Int64;
  } else if (dialect == Engine::dcePostgreSQL && head == "oid") {
    // Unsigned 32-bit: beyond the driver's signed integer.
    column.Kind = Kind::UInt64;
  } else if (has("unsigned") && (head == "bigint" || head == "int" || head == "integer" || head == "mediumint")) {
    column.Kind = head == "bigint" ? Kind::UInt64 : Kind::Int64;
  } else if (head == "tinyint" || head == "smallint" || head == "int2" || head == "year" || head == "smallserial") {
    column.Kind = Kind::Int16;
  } else if (head == "int" || head == "integer" || head == "int4" || head == "mediumint" || head == "serial") {
    column.Kind = Kind::Int32;
  } else if (head == "bigint" || head == "int8" || head == "bigserial") {
    column.Kind = Kind::Int64;
  } else if (head == "bool" || head == "boolean") {
    column.Kind = Kind::Bool;
  } else if (head == "numeric" || head == "decimal" || head == "dec" || head == "fixed") {
    column.Kind = Kind::Exact;
    ParseTypeArguments(type, column.Precision, column.Scale);
    if (column.Precision > 0 && column.Scale < 0) column.Scale = 0;
  } else if (head == "real" || head == "float" || head == "double" || head == "float4" || head == "float8" ||
             (dialect == Engine::dceSQLite && (has("real") || has("floa") || has("doub")))) {
    column.Kind = Kind::Float;
  } else if (head == "date") {
    column.Kind = Kind::Date;
  } else if (head == "timestamptz" || (head == "timestamp" && has("with time zone"))) {
    column.Kind = Kind::TimestampTz;
  } else if (head == "timestamp" || head == "datetime") {
    column.Kind = Kind::Timestamp;
  } else if (head == "time" && !has("with time zone")) {
    column.Kind = Kind::Time;
  } else if (head == "timetz" || head == "time") {
    column.Kind = Kind::TimeTz;
  } else if (head == "bit" && dialect == Engine::dceMySQL) {
    column.Kind = Kind::Bits;
    ParseTypeArguments(type, column.Precision, column.Scale);
    if (column.Precision < 1 || column.Precision > 64) column.Precision = head == type ? 1 : 64;
  } else if (head == "bytea" || has("blob") || head == "binary" || head == "varbinary") {
    column.Kind = Kind::Bytes;
  } else if (has("char") || has("text") || has("clob") || head == "json" || head == "jsonb" ||
             (dialect == Engine::dceMySQL &&
              (head == "enum" || head == "set" || head == "uuid" || head == "inet4" || head == "inet6"))) {
    column.Kind = Kind::Text;
  }
  return column;
}

std::vector<TDbColumn> ReadTableColumns(TDbConnection& connection, const std::string& table) {
  std::vector<std::pair<std::string, std::string>> declared;
  try {
    declared = DeclaredColumnTypes(connection, table);
  } catch (const EError&) {
    declared.clear();  // the driver's types decide then
  }
  QSqlRecord fields;
  {
    QSqlQuery shape = connection.Open(connection.ShapeSql(table));
    fields = shape.record();
  }
  const Engine dialect = connection.Dialect();
  // SQLite's driver takes every double quote out of a column's name; the
  // catalogue has the name as it is, in the same order.
  const bool namesFromCatalogue =
      dialect == Engine::dceSQLite && static_cast<int>(declared.size()) == fields.count();
  std::vector<TDbColumn> columns;
  for (int i = 0; i < fields.count(); ++i) {
    const std::string name =
        namesFromCatalogue ? declared[static_cast<std::size_t>(i)].first : fields.fieldName(i).toStdString();
    TDbColumn column;
    column.Kind = KindFromField(fields.field(i));
    for (const auto& [declaredName, type] : declared) {
      if (declaredName != name) continue;
      TDbColumn fromType = ColumnFromDeclaredType(type, dialect);
      if (fromType.Kind != Kind::Other) column = fromType;
      column.DeclaredType = Trim(type);
      break;
    }
    // Every statement on the column would reach it by a name the driver
    // changed: another column that looks alike, or none.
    if (!IsValidUtf8(name))
      throw EError("The column " + QuotedDatabaseName(name) + " of table " + QuotedDatabaseName(table) +
                   " is not named in valid UTF-8 text: the database would receive another name, so nothing is "
                   "done with this table.");
    column.Name = name;
    column.Field = fields.field(i);
    column.Field.setName(QString::fromStdString(name));
    columns.push_back(std::move(column));
  }
  return columns;
}

void KindUntypedSqliteColumns(TDbConnection& connection, const std::string& table, std::vector<TDbColumn>& columns) {
  if (connection.Dialect() != Engine::dceSQLite) return;
  std::vector<std::size_t> untyped;
  std::vector<std::string> expressions;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i].DeclaredType.empty()) continue;
    untyped.push_back(i);
    expressions.push_back("coalesce(group_concat(distinct typeof(" + connection.QuotePart(columns[i].Name) + ")), '')");
  }
  if (untyped.empty()) return;
  QSqlQuery query = connection.Open("select " + Join(expressions, ", ") + " from " + connection.Quote(table));
  if (!query.next()) return;
  for (std::size_t j = 0; j < untyped.size(); ++j) {
    TDbColumn& column = columns[untyped[j]];
    const std::string classes = query.value(static_cast<int>(j)).toString().toStdString();
    const auto holds = [&](const char* storage) { return ContainsIgnoreCase(classes, storage); };
    const bool numbers = holds("integer") || holds("real");
    if (holds("blob")) {
      if (numbers || holds("text"))
        throw EError("Column \"" + column.Name +
                     "\" holds binary values among numbers or text, which no one column type of the target keeps; "
                     "nothing was written.");
      column.Kind = Kind::Bytes;
    } else if (holds("text")) {
      column.Kind = Kind::Text;
    } else if (holds("real")) {
      column.Kind = Kind::Float;
    } else if (holds("integer")) {
      column.Kind = Kind::Int64;
    } else {
      column.Kind = Kind::Text;  // only NULLs
    }
  }
}

std::string ExactSelectExpression(TDbConnection& source, const TDbColumn& column, Engine target) {
  const std::string quoted = source.QuotePart(column.Name);
  const Engine dialect = source.Dialect();
  bool text = column.Kind == Kind::Exact || column.Kind == Kind::UInt64 || column.Kind == Kind::Time ||
              column.Kind == Kind::TimeTz || column.Kind == Kind::Timestamp || column.Kind == Kind::TimestampTz;
  // PostgreSQL dates run from 4713 BC to infinity, beyond any date type of a
  // driver; MySQL's zero date and dates with a zero month or day are no
  // valid date of the driver either, which would hand them over as NULL.
  if ((dialect == Engine::dcePostgreSQL || dialect == Engine::dceMySQL) && column.Kind == Kind::Date) text = true;
  // MySQL's driver takes a text of a binary collation for bytes; the declared type says it is text.
  if (dialect == Engine::dceMySQL && column.Kind == Kind::Text && column.Field.metaType().id() == QMetaType::QByteArray)
    text = true;
  // A BIT would come as its raw bytes.
  if (dialect == Engine::dceMySQL && column.Kind == Kind::Bits) return "cast(" + quoted + " + 0 as char) as " + quoted;
  if (!text) return quoted;
  if (dialect == Engine::dcePostgreSQL) {
    // Without a zone in the target, the instant is written in UTC.
    if (column.Kind == Kind::TimestampTz && target != Engine::dcePostgreSQL)
      return "(" + quoted + " at time zone 'UTC')::text as " + quoted;
    return quoted + "::text as " + quoted;
  }
  if (dialect == Engine::dceMySQL) return "cast(" + quoted + " as char) as " + quoted;
  return quoted;
}

std::string ExactSelectList(TDbConnection& source, const std::vector<TDbColumn>& columns, Engine target) {
  std::vector<std::string> expressions;
  bool plain = true;
  for (const TDbColumn& column : columns) {
    expressions.push_back(ExactSelectExpression(source, column, target));
    // SQLite's driver would lose a double quote of the name.
    plain = plain && expressions.back() == source.QuotePart(column.Name) && column.Name.find('"') == std::string::npos;
  }
  return plain ? "*" : Join(expressions, ", ");
}

std::string ExactSelectSql(TDbConnection& source, const std::string& table, const std::vector<TDbColumn>& columns,
                           Engine target) {
  return "select " + ExactSelectList(source, columns, target) + " from " + source.Quote(table);
}

std::string SqliteDeclaredTypeSql(const std::string& declared) {
  // SQLite's catalogue gives a declared type with its quotes taken off, so
  // "a [int; drop table p; --]" declares "int; drop table p; --". Written
  // back bare, such a type would end the statement and run what follows: it
  // goes back as one quoted identifier, which declares the same text.
  const bool plain = declared.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_ "
                                                "(),+.") == std::string::npos &&
                     std::count(declared.begin(), declared.end(), '(') ==
                         std::count(declared.begin(), declared.end(), ')');
  return plain ? declared : QuoteSqlIdentifierPart(declared, Engine::dceSQLite);
}

std::string ColumnTypeSql(const TDbColumn& column, Engine source, Engine engine) {
  if (source == Engine::dceSQLite && engine == Engine::dceSQLite) return SqliteDeclaredTypeSql(column.DeclaredType);
  const bool pg = engine == Engine::dcePostgreSQL, my = engine == Engine::dceMySQL;
  switch (column.Kind) {
    case Kind::Int16: return "smallint";
    case Kind::Int32: return "integer";
    case Kind::Int64: return "bigint";
    // Beyond a signed 64-bit number: exact text where no unsigned type exists.
    case Kind::UInt64: return my ? "bigint unsigned" : pg ? "numeric(20,0)" : "text";
    case Kind::Bool: return "boolean";
    case Kind::Float: return my ? "double" : "double precision";
    case Kind::Exact: {
      // SQLite would turn the digits into a double: they stay text there.
      if (!pg && !my) return "text";
      const bool sized = column.Precision > 0 && column.Scale >= 0 && column.Scale <= column.Precision;
      const std::string size =
          sized ? "(" + std::to_string(column.Precision) + "," + std::to_string(column.Scale) + ")" : "";
      if (pg) return "numeric" + size;
      // Larger than MySQL's decimal: kept exact as text.
      return sized && column.Precision <= 65 && column.Scale <= 30 ? "decimal" + size : "longtext";
    }
    case Kind::Date: return "date";
    case Kind::Time: return pg || my ? "time(6)" : "time";
    // Elsewhere no type keeps the zone: the time stays exact as its text.
    case Kind::TimeTz: return pg ? "time(6) with time zone" : "text";
    // Its number; a width of 64 goes beyond a signed 64-bit number.
    case Kind::Bits:
      if (my) return "bit(" + std::to_string(column.Precision > 0 ? column.Precision : 64) + ")";
      if (column.Precision > 0 && column.Precision < 64) return "bigint";
      return pg ? "numeric(20,0)" : "text";
    case Kind::Timestamp: return pg ? "timestamp(6)" : my ? "datetime(6)" : "timestamp";
    case Kind::TimestampTz: return pg ? "timestamp(6) with time zone" : my ? "datetime(6)" : "timestamp";
    case Kind::Bytes: return pg ? "bytea" : my ? "longblob" : "blob";
    case Kind::Text:
      if (column.Field.length() > 0 && column.Field.length() <= 1024) return "varchar(1024)";
      return my ? "longtext" : "text";
    case Kind::Other: break;
  }
  return FieldTypeToSql(column.Field, engine);
}

bool HasZeroDatePart(const std::string& text) {
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return false;
  return text.compare(0, 4, "0000") == 0 || text.compare(5, 2, "00") == 0 || text.compare(8, 2, "00") == 0;
}

const char* MySqlZeroDatesSessionSql() {
  return "set session sql_mode = trim(both ',' from replace(replace(concat(',', @@session.sql_mode, ','), "
         "',NO_ZERO_IN_DATE,', ','), ',NO_ZERO_DATE,', ','))";
}

const char* MySqlCopySessionSql() {
  return "set session sql_mode = trim(both ',' from concat(replace(replace(concat(',', @@session.sql_mode, ','), "
         "',NO_ZERO_IN_DATE,', ','), ',NO_ZERO_DATE,', ','), 'STRICT_ALL_TABLES'))";
}

bool IsDateKind(TDbValueKind kind) {
  return kind == Kind::Date || kind == Kind::Timestamp || kind == Kind::TimestampTz;
}

bool IsNumberKind(TDbValueKind kind) {
  switch (kind) {
    case Kind::Int16:
    case Kind::Int32:
    case Kind::Int64:
    case Kind::UInt64:
    case Kind::Bits:
    case Kind::Float:
    case Kind::Exact: return true;
    default: return false;
  }
}

}  // namespace tarvon::t3
