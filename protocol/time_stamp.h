// Time stamps of the gateway log and of the error log, from a clock and the user's formats.
#pragma once

#include <string>

namespace nodeterm {

// One reading of the local clock.
struct LocalTime {
  int year = 0, month = 1, day = 1;  // month and day 1-based
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The clock and the user's regional formats for dates and times of day. The window reads the
// system's clock and writes in the system locale's formats; tests use a fake.
class DateTimeSource {
 public:
  virtual ~DateTimeSource() = default;
  virtual LocalTime now() = 0;
  virtual std::string shortDate(const LocalTime& t) = 0;  // t in the short date format
  virtual std::string longTime(const LocalTime& t) = 0;   // t in the long time format

  // The gateway-log stamp of this moment (GatewayLogStamp), valid until the next call. Made
  // afresh at every call here; a clock that knows when its texts change may give the last one
  // again for as long as it holds.
  virtual const std::string& gatewayLogStamp();

 private:
  std::string stamp_;  // the last stamp made here; its storage serves the next one
};

// Error-log stamp: short date; then a blank and the long time unless the time is 00:00:00. One
// reading of the clock.
std::string ErrorLogStamp(DateTimeSource& clock);

// Gateway-log stamp: long time, a blank, short date; the time and the date from two readings of
// the clock, the time first.
std::string GatewayLogStamp(DateTimeSource& clock);
// The same into `stamp`, reusing its storage.
void GatewayLogStamp(DateTimeSource& clock, std::string& stamp);

// Plain C++ clock: local time of the C library, formats of the C library's current locale.
class SystemDateTime : public DateTimeSource {
 public:
  LocalTime now() override;
  std::string shortDate(const LocalTime& t) override;
  std::string longTime(const LocalTime& t) override;
};

}  // namespace nodeterm
