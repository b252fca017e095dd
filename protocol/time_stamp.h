// Time stamps of the gateway log and of the error log, from an injectable clock and locale formats.
#pragma once

#include <cstdint>
#include <string>

namespace nodeterm {

struct LocalTime {
  int year = 0, month = 1, day = 1;  // month and day 1-based
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The clock and the user's regional formats. The window uses the system locale; tests use a fake.
class DateTimeSource {
 public:
  virtual ~DateTimeSource() = default;
  virtual LocalTime now() = 0;
  virtual std::string shortDate(const LocalTime& t) = 0;
  virtual std::string longTime(const LocalTime& t) = 0;
  // The same appended to `out`: a source that keeps its texts appends them without a copy.
  virtual void appendShortDate(const LocalTime& t, std::string& out) { out += shortDate(t); }
  virtual void appendLongTime(const LocalTime& t, std::string& out) { out += longTime(t); }
  // True when longTime depends on nothing but the hour, minute and second, and shortDate on
  // nothing but the year, month and day: texts made once then hold for as long as those do.
  virtual bool textsBySecond() const { return false; }
  // One reading of the clock as a count of seconds: two readings give the same count exactly
  // when they fall in the same second; and the local time such a count stands for (milliseconds
  // 0). A source whose texts follow the second is compared by these counts line after line; the
  // defaults count through now(), a source with a cheaper clock reads that instead.
  virtual std::int64_t nowSeconds();
  virtual LocalTime localTime(std::int64_t seconds);
};

// Error-log stamp: short date; then a blank and the long time unless the time is 00:00:00.
std::string ErrorLogStamp(DateTimeSource& source);

// Gateway-log stamp: long time, a blank, short date; time and date from two clock readings.
std::string GatewayLogStamp(DateTimeSource& source);
// The same into `stamp`, reusing its storage: no allocation per line.
void GatewayLogStamp(DateTimeSource& source, std::string& stamp);

// The gateway-log stamp line after line, both readings taken for every line. From a source whose
// texts follow the second, a stamp is made again only when a reading's count of seconds differs
// from those it was made of; from any other source, every time.
class GatewayLogStamper {
 public:
  const std::string& stamp(DateTimeSource& source);

 private:
  std::string stamp_;
  std::int64_t time_ = 0;  // the readings stamp_ was made of, while kept_
  std::int64_t date_ = 0;
  bool kept_ = false;
};

// Plain C++ source: local time of the C library, formats of the C library's current locale.
class SystemDateTime : public DateTimeSource {
 public:
  LocalTime now() override;
  std::string shortDate(const LocalTime& t) override;
  std::string longTime(const LocalTime& t) override;
};

}  // namespace nodeterm
