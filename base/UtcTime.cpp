/*
 * Converts between seconds since 1970 and UTC text without consulting the local time zone.
 * Formatting splits the count into whole days and seconds of the day, derives the date by
 * arithmetic and writes digits into a fixed template; years outside 1000 to 9999 go to strftime.
 * Parsing moves one position through the text with small readers that advance it only on success,
 * checks the ranges, and subtracts the zone offset last.
 */
#include "UtcTime.h"

#include <cctype>
#include <ctime>

namespace tarvon {

TUtcSeconds UtcNowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

std::string FormatWithStrftime(TUtcSeconds seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm {};
  gmtime_r(&t, &tm);
  // The longest year of an int calendar takes 11 characters, the rest of the form 16 and the
  // terminator 1: 28 in all.
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

// Fills from the right, so short values get leading zeros: 7 with count 2 becomes "07". value must
// not be negative, and digits beyond count are dropped.
void PutDigits(char* at, std::int64_t value, int count) {
  for (int i = count - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
}

}  // namespace

// A scan formats several times per file: the calendar is worked out by
// arithmetic (days to year, month, day in the proleptic Gregorian calendar)
// rather than through gmtime and strftime, which cost ten times as much.
// Years without four digits keep strftime's own form.
std::string FormatUtcTimestamp(TUtcSeconds seconds) {
  constexpr std::int64_t kDay = 86400;
  std::int64_t days = seconds / kDay, rest = seconds % kDay;
  // Division truncates towards zero, so times before 1970 need a borrow: -1 gives day 0, rest -1,
  // then day -1, rest 86399, which is 1969-12-31T23:59:59.
  if (rest < 0) {
    rest += kDay;
    --days;
  }
  // Days from 0000-03-01, in eras of 400 years (146097 days).
  const std::int64_t z = days + 719468;
  // Rounds down for negative z too: -1 falls in era -1 as its last day, 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t dayOfEra = z - era * 146097;
  // Takes out the leap days before dividing by 365. The last term holds the final day of an era in
  // year 399: 146096 - 100 + 4 - 1 = 145999, where 146000 would give year 400.
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Years start in March here, which puts the leap day last. Day 306 gives month 1532 / 153 = 10,
  // so January, and day 306 - 306 + 1 = 1.
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  const std::int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  if (year < 1000 || year > 9999) return FormatWithStrftime(seconds);
  std::string text = "0000-00-00T00:00:00Z";
  PutDigits(&text[0], year, 4);
  PutDigits(&text[5], month, 2);
  PutDigits(&text[8], day, 2);
  PutDigits(&text[11], rest / 3600, 2);
  PutDigits(&text[14], rest / 60 % 60, 2);
  PutDigits(&text[17], rest % 60, 2);
  return text;
}

std::string BuildUtcTimestamp() { return FormatUtcTimestamp(UtcNowSeconds()); }

namespace {
// On failure pos stays where it was, but value may already be overwritten.
bool ReadDigits(const std::string& s, std::size_t& pos, int count, int& value) {
  if (pos + static_cast<std::size_t>(count) > s.size()) return false;
  value = 0;
  for (int i = 0; i < count; ++i) {
    char c = s[pos + static_cast<std::size_t>(i)];
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  pos += static_cast<std::size_t>(count);
  return true;
}

bool Expect(const std::string& s, std::size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return (month == 2 && leap) ? 29 : days[month - 1];
}
}  // namespace

std::optional<TUtcSeconds> ParseIso8601Utc(const std::string& s) {
  std::size_t pos = 0;
  int year, month, day, hour = 0, minute = 0, second = 0;
  if (!ReadDigits(s, pos, 4, year) || !Expect(s, pos, '-') || !ReadDigits(s, pos, 2, month) ||
      !Expect(s, pos, '-') || !ReadDigits(s, pos, 2, day))
    return std::nullopt;
  // The month is checked first because DaysInMonth uses it as a table index.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  int offsetSeconds = 0;
  if (pos < s.size()) {
    if (!Expect(s, pos, 'T') && !Expect(s, pos, ' ')) return std::nullopt;
    if (!ReadDigits(s, pos, 2, hour) || !Expect(s, pos, ':') || !ReadDigits(s, pos, 2, minute))
      return std::nullopt;
    if (Expect(s, pos, ':')) {
      if (!ReadDigits(s, pos, 2, second)) return std::nullopt;
      if (Expect(s, pos, '.') || Expect(s, pos, ',')) {
        std::size_t start = pos;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) ++pos;
        if (pos == start) return std::nullopt;
      }
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    if (pos < s.size()) {
      if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
      } else if (s[pos] == '+' || s[pos] == '-') {
        int sign = s[pos] == '-' ? -1 : 1;
        ++pos;
        int oh, om = 0;
        if (!ReadDigits(s, pos, 2, oh)) return std::nullopt;
        // After a colon the offset's minutes are required; without one they may be missing, but
        // anything that follows must be two digits.
        if (Expect(s, pos, ':')) {
          if (!ReadDigits(s, pos, 2, om)) return std::nullopt;
        } else if (pos < s.size()) {
          if (!ReadDigits(s, pos, 2, om)) return std::nullopt;
        }
        if (oh > 23 || om > 59) return std::nullopt;
        offsetSeconds = sign * (oh * 3600 + om * 60);
      } else {
        return std::nullopt;
      }
    }
    if (pos != s.size()) return std::nullopt;
  }
  std::tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC. An offset ahead of UTC is subtracted: 12:00+02:00 becomes
  // 10:00Z.
  return static_cast<TUtcSeconds>(timegm(&tm)) - offsetSeconds;
}

}  // namespace tarvon
