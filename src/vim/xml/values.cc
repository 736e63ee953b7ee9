/*
 * Reads booleans, doubles and timestamps out of element text. Each parser trims the XML white
 * space first and then has to use up the whole remaining text, returning false otherwise. The
 * timestamp parser walks the text from left to right with one position that its two helpers share
 * and move forward only when they match.
 */
#include "vim/xml/values.h"

#include <chrono>
#include <limits>

namespace vcharvest::vim::xml {

bool ParseBoolean(std::string_view text, bool& value) {
  text = Trim(text);
  if (text == "true" || text == "1") {
    value = true;
  } else if (text == "false" || text == "0") {
    value = false;
  } else {
    return false;
  }
  return true;
}

bool ParseDouble(std::string_view text, double& value) {
  text = Trim(text);
  if (text == "INF" || text == "+INF") {
    value = std::numeric_limits<double>::infinity();
    return true;
  }
  if (text == "-INF") {
    value = -std::numeric_limits<double>::infinity();
    return true;
  }
  if (text == "NaN") {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  std::string_view number = text;
  // from_chars takes no leading plus, so it is dropped here and "+3" is read as "3".
  if (number.starts_with('+')) number.remove_prefix(1);
  // from_chars also reads "inf", "nan" and hexadecimal forms, which are no xsd decimals.
  if (number.empty() || number.find_first_not_of("+-.0123456789eE") != std::string_view::npos ||
      number.front() == '+') {
    return false;
  }
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // A number followed by leftovers is refused: in "1.5e" the reading stops before the "e". So is
  // one out of range, such as "1e999".
  return error == std::errc() && end == number.data() + number.size();
}

namespace {

// `count` decimal digits at `at` of `text`, advancing `at`.
bool Digits(std::string_view text, std::size_t& at, std::size_t count, int& value) {
  if (text.size() < at + count) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  at += count;
  return true;
}

bool Char(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

}  // namespace

bool ParseDateTime(std::string_view text, std::int64_t& unix_seconds) {
  text = Trim(text);
  std::size_t at = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(text, at, 4, year) || !Char(text, at, '-') || !Digits(text, at, 2, month) || !Char(text, at, '-') ||
      !Digits(text, at, 2, day) || !Char(text, at, 'T') || !Digits(text, at, 2, hour) || !Char(text, at, ':') ||
      !Digits(text, at, 2, minute) || !Char(text, at, ':') || !Digits(text, at, 2, second)) {
    return false;
  }
  if (Char(text, at, '.')) {
    const std::size_t first = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    // A point needs at least one digit after it, so "11:59:00." is refused.
    if (at == first) return false;
  }
  int offset_minutes = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at++] == '-' ? -1 : 1;
    int hours = 0, minutes = 0;
    if (!Digits(text, at, 2, hours) || !Char(text, at, ':') || !Digits(text, at, 2, minutes) || hours > 14 ||
        minutes > 59) {
      return false;
    }
    // The sign covers hours and minutes alike: "-05:30" gives -330.
    offset_minutes = sign * (hours * 60 + minutes);
  } else {
    // The result is ignored because the zone is optional; any other character stays unread and
    // fails the length check below.
    Char(text, at, 'Z');
  }
  if (at != text.size()) return false;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // 24:00:00 is the end of the day in XML Schema; leap seconds are not.
  const bool end_of_day = hour == 24 && minute == 0 && second == 0;
  if (!date.ok() || (hour > 23 && !end_of_day) || minute > 59 || second > 59) return false;
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  // The offset is subtracted to reach UTC: 12:59:00+01:00 is 46740 - 3600 = 43140 seconds into the
  // day, which is 11:59:00. An hour of 24 adds a full 86400 and so lands on the next midnight.
  unix_seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset_minutes * 60;
  return true;
}

}  // namespace vcharvest::vim::xml
