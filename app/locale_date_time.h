// The window's clock: the system's clock and the formats of the user's locale.
#pragma once

#include <QLocale>
#include <QString>
#include <cstddef>
#include <ctime>
#include <string>

#include "protocol/time_stamp.h"

namespace nodeterm {

// A QLocale time format without its time-zone fields ("t" outside quotes) and the blanks they
// leave behind.
QString WithoutTimeZone(const QString& format);

// The system's clock with a locale's short date format and long time format, the latter without
// a time-zone name. Formatting through QLocale costs more than all the rest of a received line,
// and a fast stream stamps many lines a second, so the clock keeps what it made:
// - the date's text while its day lasts, the time's while its second lasts (its millisecond, in
//   a format that shows milliseconds);
// - the gateway-log stamp while the second lasts in which both of its readings fell, when the
//   time format shows no milliseconds: a line whose two readings fall in that second as well gets
//   the same stamp again, and nothing is formatted or put together for it.
class LocaleDateTime : public DateTimeSource {
 public:
  explicit LocaleDateTime(const QLocale& locale = QLocale::system());
  // The same with formats of its own, in QLocale's notation.
  LocaleDateTime(const QLocale& locale, const QString& dateFormat, const QString& timeFormat);

  LocalTime now() override;
  std::string shortDate(const LocalTime& t) override;
  std::string longTime(const LocalTime& t) override;
  const std::string& gatewayLogStamp() override;

  // How many texts it has formatted through the locale.
  std::size_t formatted() const { return formatted_; }

 protected:
  // One reading of the system's clock in seconds and nanoseconds since the epoch: to the second
  // from the kernel's tick clock, all a stamp in seconds needs, unless the time format shows
  // milliseconds.
  virtual std::timespec readClock();

 private:
  QLocale locale_;
  QString dateFormat_;
  QString timeFormat_;
  bool timeShowsMilliseconds_;

  std::time_t earlierSecond_ = -1;  // the seconds of the last two readings, -1 before them
  std::time_t latestSecond_ = -1;
  LocalTime latestTime_;  // the local time of latestSecond_
  long dateKey_ = -1;     // the fields dateText_ was made of, -1 before the first
  std::string dateText_;
  long timeKey_ = -1;  // the same of timeText_
  std::string timeText_;
  std::size_t formatted_ = 0;
  std::time_t stampSecond_ = -1;  // the second both readings of stamp_ fell in, or -1
  std::string stamp_;
};

}  // namespace nodeterm
