/*
 * Turns comma-separated text into rows of cells, from a string held whole or from a file read in
 * pieces. For a file, NextRow has ReadPiece fetch a piece and decode it to UTF-8, feeds that to
 * the row parser, and hands out the finished rows one by one before it reads again. Parser and
 * decoder keep state between pieces, so a quote pair, line break or character may be cut anywhere;
 * pieces must come in file order, with the end signalled once.
 */
#include "TarvonDbCsv.h"

#include "base/Errors.h"
#include "base/FileIo.h"

#include <QStringDecoder>
#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tarvon::t3 {

// The open cell is closed first, so a blank line gives a row of one empty cell. FRowLine still
// holds this row's first line; Feed moves it on only afterwards.
void TCsvRowParser::EndRow(TDatabaseCsvRows& rows) {
  EndCell();
  rows.push_back(std::move(FCells));
  FCells.clear();
  FPendingBytes = 0;
  FRowLines.push_back(FRowLine);
}

void TCsvRowParser::Feed(std::string_view text, TDatabaseCsvRows& rows) {
  std::size_t i = 0;
  // This line feed belongs to the carriage return that ended the last piece, whose row is already
  // out; read normally, it would add a blank row.
  if (FSkipLineFeed && !text.empty()) {
    FSkipLineFeed = false;
    if (text[0] == '\n') i = 1, FAfterCarriageReturn = false;
  }
  // A quote here completes a pair: "a""b" cut after its third character still gives a"b. Any other
  // character means the quotes had closed, and the loop reads it as unquoted.
  if (FQuoteAtEnd && !text.empty()) {
    FQuoteAtEnd = false;
    if (text[i] == '"') {
      FCell += '"';
      ++i;
    } else {
      FQuoted = false;
    }
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    CountLine(c);
    if (FQuoted) {
      if (c != '"') {
        FCell += c;
      } else if (i + 1 == text.size()) {
        FQuoteAtEnd = true;  // decided by the next piece's first character
      } else if (text[i + 1] == '"') {
        FCell += '"';
        ++i;
      } else {
        FQuoted = false;
      }
    } else if (c == '"') {
      FQuoted = true;
      FQuoteLine = FLine;
    } else if (c == ',') {
      EndCell();
    } else if (c == '\n') {
      EndRow(rows);
      FRowLine = FLine;
    } else if (c == '\r') {
      EndRow(rows);
      FRowLine = FLine;
      if (i + 1 == text.size()) FSkipLineFeed = true;
      else if (text[i + 1] == '\n') ++i, FAfterCarriageReturn = false;
    } else {
      FCell += c;
    }
  }
}

void TCsvRowParser::Finish(TDatabaseCsvRows& rows) {
  // A quote that ended the text closed its quotes.
  FEndedInQuotes = FQuoted && !FQuoteAtEnd;
  FQuoteAtEnd = false;
  FQuoted = false;
  FSkipLineFeed = false;
  // After "a," the open cell is empty but FCells holds one, so a row of two cells comes out; after
  // a final line break both are empty and no row is added.
  if (!FCell.empty() || !FCells.empty()) EndRow(rows);
}

TDatabaseCsvRows ParseCsvText(const std::string& text) {
  TDatabaseCsvRows rows;
  TCsvRowParser parser;
  parser.Feed(text, rows);
  parser.Finish(rows);
  return rows;
}

TCsvFileReader::TCsvFileReader(const std::string& fileName, std::size_t largestRow)
    : FFileName(fileName), FDecoder(fileName), FLargestRow(largestRow) {
  // A FIFO put in the file's place since it was picked would read as empty,
  // or hold the import: only a regular file is read, as opened.
  int fd = -1;
  try {
    fd = TReadableFile(fileName).Release();
  } catch (const EError& e) {
    throw EError("Cannot read the CSV file " + fileName + ": " + e.what());
  }
  FFile = ::fdopen(fd, "rb");
  if (!FFile) {
    // Saved before close can overwrite it. The descriptor is closed by hand because the destructor
    // does not run when the constructor throws.
    const int error = errno;
    ::close(fd);
    throw EError("Cannot read the CSV file " + fileName + ": " + std::strerror(error));
  }
}

TCsvFileReader::~TCsvFileReader() { std::fclose(FFile); }

namespace {

// UTF-16 without a byte-order mark: most characters of a CSV file are ASCII
// (separators, quotes, line breaks, digits), each one byte and a NUL.
// Returns 0 (none), 1 (little-endian) or 2 (big-endian).
// The file's first two characters must be such ASCII characters: a UTF-8
// text whose values hold NULs further on (an export of NUL-heavy text) is no
// UTF-16 however many NULs it holds.
int Utf16ByNulBytes(std::string_view head) {
  if (head.size() < 4) return 0;
  const auto ascii = [](char c) { return c != '\0' && static_cast<unsigned char>(c) < 0x80; };
  const bool little = ascii(head[0]) && head[1] == '\0' && ascii(head[2]) && head[3] == '\0';
  const bool big = head[0] == '\0' && ascii(head[1]) && head[2] == '\0' && ascii(head[3]);
  if (!little && !big) return 0;
  const std::size_t pairs = std::min<std::size_t>(head.size(), 4096) / 2;
  if (pairs == 0) return 0;
  std::size_t evenNul = 0, oddNul = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    evenNul += head[2 * i] == '\0';
    oddNul += head[2 * i + 1] == '\0';
  }
  // Little-endian "a,b" with a line feed is 61 00 2c 00 62 00 0a 00: four pairs, oddNul 4, evenNul
  // 0, so 8 >= 4 and 0 <= 4 give 1.
  if (oddNul * 2 >= pairs && evenNul * 8 <= oddNul) return 1;
  if (evenNul * 2 >= pairs && oddNul * 8 <= evenNul) return 2;
  return 0;
}

}  // namespace

TTextFileDecoder::TTextFileDecoder(const std::string& fileName) : FFileName(fileName) {}

TTextFileDecoder::~TTextFileDecoder() = default;

std::string TTextFileDecoder::Decode(std::string piece, bool last) {
  if (!FStarted) {
    FStarted = true;
    int utf16 = 0;
    if (piece.compare(0, 3, "\xEF\xBB\xBF") == 0) piece.erase(0, 3);
    else if (piece.compare(0, 2, "\xFF\xFE") == 0) utf16 = 1, piece.erase(0, 2);
    else if (piece.compare(0, 2, "\xFE\xFF") == 0) utf16 = 2, piece.erase(0, 2);
    else utf16 = Utf16ByNulBytes(piece);
    if (utf16)
      FUtf16 = std::make_unique<QStringDecoder>(utf16 == 1 ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
  }
  if (!FUtf16) return piece;
  // Summed over the pieces because one piece may end in mid-character; only an odd total at the
  // end means a cut-off file.
  FUtf16Bytes += static_cast<long long>(piece.size());
  QString text = FHighSurrogate + (*FUtf16)(QByteArrayView(piece.data(), static_cast<qsizetype>(piece.size())));
  FHighSurrogate.clear();
  // A pair cut by the end of the piece is completed by the next one.
  if (!text.isEmpty() && text.back().isHighSurrogate()) {
    FHighSurrogate = text.back();
    text.chop(1);
  }
  bool broken = FUtf16->hasError() || (last && (FUtf16Bytes % 2 != 0 || !FHighSurrogate.isEmpty()));
  for (qsizetype i = 0; i < text.size() && !broken; ++i) {
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    else broken = text[i].isSurrogate();
  }
  if (broken)
    throw EError("\"" + FFileName.substr(FFileName.rfind('/') + 1) +
                 "\" is UTF-16 text that does not decode as such (a broken character or a cut-off end); "
                 "nothing was changed.");
  return text.toUtf8().toStdString();
}

bool TCsvFileReader::ReadPiece(std::string& piece) {
  piece.assign(1 << 20, '\0');
  const std::size_t got = std::fread(piece.data(), 1, piece.size(), FFile);
  if (std::ferror(FFile)) throw EError("Reading the CSV file " + FFileName + " failed: " + std::strerror(errno));
  piece.resize(got);
  // Only a read of zero bytes counts as the last, so the decoder's end checks run on an empty
  // piece after all the data.
  piece = FDecoder.Decode(std::move(piece), got == 0);
  return got != 0;
}

bool TCsvFileReader::NextRow(std::vector<std::string>& cells, const std::function<void()>& betweenPieces) {
  const std::string name = "\"" + FFileName.substr(FFileName.rfind('/') + 1) + "\"";
  // A piece may complete no row, as within a long quoted cell, so reading goes on until one is
  // ready or the file ends.
  while (FNext >= FRows.size()) {
    if (FDone) return false;
    if (betweenPieces) betweenPieces();
    FRows.clear();
    FNext = 0;
    std::string piece;
    const bool more = ReadPiece(piece);
    FParser.Feed(piece, FRows);
    if (!more) {
      FParser.Finish(FRows);
      FDone = true;
      if (FParser.EndedInQuotes())
        throw EError("Line " + std::to_string(FParser.QuoteLine()) + " of " + name +
                     " opens a quoted cell that the file never closes, which would take the rest of the file for "
                     "one cell; nothing was imported.");
    }
    // Measured after each piece on the row still open, so an overlong row stops the read before
    // the next piece is added to it.
    if (FParser.PendingBytes() > FLargestRow)
      throw EError("The row that begins on line " + std::to_string(FParser.PendingLine()) + " of " + name +
                   " is longer than " + std::to_string(FLargestRow) +
                   " bytes, more than any table holds (is a quote never closed?); nothing was imported.");
    // Replaced together with FRows for each piece, so that RowLine can use the same index for
    // both.
    FLines = FParser.TakeRowLines();
  }
  cells = std::move(FRows[FNext++]);
  return true;
}

}  // namespace tarvon::t3
