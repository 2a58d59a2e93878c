#include "TarvonDbCsv.h"

#include "base/Errors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tarvon::t3 {

void TCsvRowParser::EndRow(TDatabaseCsvRows& rows) {
  EndCell();
  rows.push_back(std::move(FCells));
  FCells.clear();
  FRowLines.push_back(FRowLine);
}

void TCsvRowParser::Feed(std::string_view text, TDatabaseCsvRows& rows) {
  std::size_t i = 0;
  if (FSkipLineFeed && !text.empty()) {
    FSkipLineFeed = false;
    if (text[0] == '\n') i = 1, FAfterCarriageReturn = false;
  }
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
  FQuoteAtEnd = false;
  FQuoted = false;
  FSkipLineFeed = false;
  if (!FCell.empty() || !FCells.empty()) EndRow(rows);
}

TDatabaseCsvRows ParseCsvText(const std::string& text) {
  TDatabaseCsvRows rows;
  TCsvRowParser parser;
  parser.Feed(text, rows);
  parser.Finish(rows);
  return rows;
}

TCsvFileReader::TCsvFileReader(const std::string& fileName) : FFileName(fileName) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) FFile = ::fdopen(fd, "rb");
  if (!FFile) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    throw EError("Cannot read the CSV file " + fileName + ": " + std::strerror(error));
  }
}

TCsvFileReader::~TCsvFileReader() { std::fclose(FFile); }

bool TCsvFileReader::NextRow(std::vector<std::string>& cells) {
  while (FNext >= FRows.size()) {
    if (FDone) return false;
    FRows.clear();
    FNext = 0;
    std::string piece(1 << 20, '\0');
    const std::size_t got = std::fread(piece.data(), 1, piece.size(), FFile);
    if (std::ferror(FFile))
      throw EError("Reading the CSV file " + FFileName + " failed: " + std::strerror(errno));
    piece.resize(got);
    FParser.Feed(piece, FRows);
    if (got == 0) {
      FParser.Finish(FRows);
      FDone = true;
    }
    FLines = FParser.TakeRowLines();
  }
  cells = std::move(FRows[FNext++]);
  return true;
}

}  // namespace tarvon::t3
