/*
 * Builds the two log stamps from a clock's readings and the texts it makes of them. The stamp
 * functions use only the DateTimeSource interface; SystemDateTime implements it with the C
 * library, expanding a LocalTime to a struct tm for strftime. A LocalTime must hold a real
 * calendar date, since weekday and day of the year are computed from it.
 */
#include "protocol/time_stamp.h"

#include <chrono>
#include <ctime>

namespace nodeterm {

namespace {

// Milliseconds don't count: 00:00:00.999 is still midnight.
bool IsMidnight(const LocalTime& t) {
  return t.hour == 0 && t.minute == 0 && t.second == 0;
}

// A full struct tm for strftime, weekday and day of the year included, so that every
// conversion a locale's format may use has its field.
std::tm ToTm(const LocalTime& t) {
  using namespace std::chrono;
  const year_month_day date{year{t.year}, month{static_cast<unsigned>(t.month)},
                            day{static_cast<unsigned>(t.day)}};
  const sys_days days{date};
  const year_month_day newYear{year{t.year}, January, day{1}};
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_wday = static_cast<int>(weekday{days}.c_encoding());
  // Counted from 0: 1 January gives 0, 1 February 31.
  tm.tm_yday = static_cast<int>((days - sys_days{newYear}).count());
  // LocalTime doesn't say whether summer time applies; a negative value marks that as unknown.
  tm.tm_isdst = -1;
  return tm;
}

std::string Format(const LocalTime& t, const char* format) {
  const std::tm tm = ToTm(t);
  char text[128];
  // A result that doesn't fit in the buffer gives size 0, so the text comes back empty rather than
  // cut.
  const std::size_t size = std::strftime(text, sizeof text, format, &tm);
  return std::string(text, size);
}

}  // namespace

std::string ErrorLogStamp(DateTimeSource& clock) {
  const LocalTime t = clock.now();
  std::string stamp = clock.shortDate(t);
  if (!IsMidnight(t)) {
    stamp += ' ';
    stamp += clock.longTime(t);
  }
  return stamp;
}

std::string GatewayLogStamp(DateTimeSource& clock) {
  std::string stamp;
  GatewayLogStamp(clock, stamp);
  return stamp;
}

void GatewayLogStamp(DateTimeSource& clock, std::string& stamp) {
  const LocalTime time = clock.now();
  const LocalTime date = clock.now();
  stamp.clear();
  stamp += clock.longTime(time);
  stamp += ' ';
  stamp += clock.shortDate(date);
}

const std::string& DateTimeSource::gatewayLogStamp() {
  GatewayLogStamp(*this, stamp_);
  return stamp_;
}

LocalTime SystemDateTime::now() {
  using namespace std::chrono;
  const auto clock = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(clock);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  // Before 1970 the remainder is negative; adding 1000 turns -1 into 999 and keeps the field
  // within 0 to 999.
  const auto ms = duration_cast<milliseconds>(clock.time_since_epoch()).count() % 1000;
  return LocalTime{tm.tm_year + 1900,
                   tm.tm_mon + 1,
                   tm.tm_mday,
                   tm.tm_hour,
                   tm.tm_min,
                   tm.tm_sec,
                   static_cast<int>(ms < 0 ? ms + 1000 : ms)};
}

std::string SystemDateTime::shortDate(const LocalTime& t) {
  return Format(t, "%x");
}

std::string SystemDateTime::longTime(const LocalTime& t) {
  return Format(t, "%X");
}

}  // namespace nodeterm
