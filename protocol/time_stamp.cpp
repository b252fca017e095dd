#include "protocol/time_stamp.h"

#include <chrono>
#include <ctime>

namespace nodeterm {

namespace {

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
  tm.tm_yday = static_cast<int>((days - sys_days{newYear}).count());
  tm.tm_isdst = -1;
  return tm;
}

std::string Format(const LocalTime& t, const char* format) {
  const std::tm tm = ToTm(t);
  char text[128];
  const std::size_t size = std::strftime(text, sizeof text, format, &tm);
  return std::string(text, size);
}

}  // namespace

std::string ErrorLogStamp(DateTimeSource& source) {
  const LocalTime t = source.now();
  std::string stamp = source.shortDate(t);
  if (!IsMidnight(t)) {
    stamp += ' ';
    stamp += source.longTime(t);
  }
  return stamp;
}

std::string GatewayLogStamp(DateTimeSource& source) {
  std::string stamp;
  GatewayLogStamp(source, stamp);
  return stamp;
}

void GatewayLogStamp(DateTimeSource& source, std::string& stamp) {
  stamp.clear();
  source.appendLongTime(source.now(), stamp);
  stamp += ' ';
  source.appendShortDate(source.now(), stamp);
}

const std::string& GatewayLogStamper::stamp(DateTimeSource& source) {
  if (!source.textsBySecond()) {
    kept_ = false;
    GatewayLogStamp(source, stamp_);
    return stamp_;
  }
  const std::int64_t time = source.nowSeconds();
  const std::int64_t date = source.nowSeconds();
  if (!kept_ || time != time_ || date != date_) {
    stamp_.clear();
    source.appendLongTime(source.localTime(time), stamp_);
    stamp_ += ' ';
    source.appendShortDate(source.localTime(date), stamp_);
    time_ = time;
    date_ = date;
    kept_ = true;
  }
  return stamp_;
}

// The default count: the reading's fields, second by second, as one number.
std::int64_t DateTimeSource::nowSeconds() {
  const LocalTime t = now();
  const std::int64_t days = (std::int64_t{t.year} * 13 + t.month) * 32 + t.day;
  return ((days * 24 + t.hour) * 60 + t.minute) * 60 + t.second;
}

LocalTime DateTimeSource::localTime(std::int64_t seconds) {
  LocalTime t;
  t.second = static_cast<int>(seconds % 60);
  seconds /= 60;
  t.minute = static_cast<int>(seconds % 60);
  seconds /= 60;
  t.hour = static_cast<int>(seconds % 24);
  seconds /= 24;
  t.day = static_cast<int>(seconds % 32);
  seconds /= 32;
  t.month = static_cast<int>(seconds % 13);
  t.year = static_cast<int>(seconds / 13);
  return t;
}

LocalTime SystemDateTime::now() {
  using namespace std::chrono;
  const auto clock = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(clock);
  std::tm tm{};
  localtime_r(&seconds, &tm);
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
