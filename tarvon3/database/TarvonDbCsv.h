#pragma once
#include <QString>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The CSV dialect that imports read: one pass over the characters with a flag
// for being inside quotes; a double quote switches into quotes anywhere in a
// cell, two inside quotes give one, "," ends a cell, a line feed or a
// carriage return (with a line feed right behind it) ends a row. The text may
// come in pieces, so a file is read without holding it whole.
class QStringDecoder;

namespace tarvon::t3 {

using TDatabaseCsvRows = std::vector<std::vector<std::string>>;

class TCsvRowParser {
public:
  // Parses the next piece of the text; complete rows are appended to rows.
  void Feed(std::string_view text, TDatabaseCsvRows& rows);
  // The end of the text: a non-empty cell or a row with cells is the last row.
  void Finish(TDatabaseCsvRows& rows);
  // Whether the text ended inside quotes (a quote that was never closed),
  // and the line on which those quotes opened.
  bool EndedInQuotes() const { return FEndedInQuotes; }
  long long QuoteLine() const { return FQuoteLine; }
  // The bytes of the row not yet complete, and the line on which it began.
  std::size_t PendingBytes() const { return FPendingBytes + FCell.size(); }
  long long PendingLine() const { return FRowLine; }
  // The line (1-based; CR LF, CR and LF each end one) on which each row
  // appended since the last call began, in the rows' order.
  std::vector<long long> TakeRowLines() { return std::exchange(FRowLines, {}); }

private:
  void EndCell() {
    FPendingBytes += FCell.size() + 1;
    FCells.push_back(std::move(FCell)), FCell.clear();
  }
  void EndRow(TDatabaseCsvRows& rows);
  void CountLine(char c) {
    if (c == '\r' || (c == '\n' && !FAfterCarriageReturn)) ++FLine;
    FAfterCarriageReturn = c == '\r';
  }
  std::vector<std::string> FCells;
  std::string FCell;
  bool FQuoted = false;
  bool FQuoteAtEnd = false;    // a quote inside quotes ended the last piece
  bool FSkipLineFeed = false;  // a carriage return ended the last piece
  bool FAfterCarriageReturn = false;
  long long FLine = 1, FRowLine = 1, FQuoteLine = 0;
  std::size_t FPendingBytes = 0;
  bool FEndedInQuotes = false;
  std::vector<long long> FRowLines;
};

// The rows of a whole text. Every row has at least one cell.
TDatabaseCsvRows ParseCsvText(const std::string& text);

// The text of a file that a person hands to the tools (a CSV file, an SQL
// script) as UTF-8, given in pieces: UTF-8 (a byte-order mark is skipped)
// or UTF-16, known by its byte-order mark or, without one, by the NUL bytes
// of its ASCII characters, its first two characters among them. The first
// piece decides. UTF-16 that does not
// decode throws EError naming the file.
class TTextFileDecoder {
public:
  explicit TTextFileDecoder(const std::string& fileName);
  ~TTextFileDecoder();
  TTextFileDecoder(const TTextFileDecoder&) = delete;
  TTextFileDecoder& operator=(const TTextFileDecoder&) = delete;
  // The piece as UTF-8; last: the file ends after it.
  std::string Decode(std::string piece, bool last);

private:
  std::string FFileName;
  bool FStarted = false;
  std::unique_ptr<QStringDecoder> FUtf16;
  long long FUtf16Bytes = 0;
  QString FHighSurrogate;
};

// The rows of a CSV file, read in pieces of a megabyte and decoded as above.
class TCsvFileReader {
public:
  // SQLite's largest value, in bytes.
  static constexpr std::size_t kLargestRow = 1000000000;
  // Throws EError when the file cannot be opened. largestRow: the bytes a
  // row may hold.
  explicit TCsvFileReader(const std::string& fileName, std::size_t largestRow = kLargestRow);
  ~TCsvFileReader();
  TCsvFileReader(const TCsvFileReader&) = delete;
  TCsvFileReader& operator=(const TCsvFileReader&) = delete;
  // The next row; false after the last. Throws EError when reading fails,
  // when the file ends inside quotes (a quote that is never closed would
  // make the rest of the file one cell), and when a row grows beyond
  // SQLite's largest value, which no table of the tools holds (a row that
  // long is read no further). betweenPieces, when given, runs before each
  // piece of the file is read (a cancel's check: a long row is many pieces).
  bool NextRow(std::vector<std::string>& cells, const std::function<void()>& betweenPieces = {});
  // The line of the file on which the row NextRow gave last began.
  long long RowLine() const { return FNext > 0 && FNext <= FLines.size() ? FLines[FNext - 1] : 0; }

private:
  // The next piece of the file as UTF-8; false at its end.
  bool ReadPiece(std::string& piece);

  std::string FFileName;
  std::FILE* FFile = nullptr;
  TTextFileDecoder FDecoder;
  TCsvRowParser FParser;
  TDatabaseCsvRows FRows;
  std::vector<long long> FLines;
  std::size_t FNext = 0;
  bool FDone = false;
  std::size_t FLargestRow;
};

}  // namespace tarvon::t3
