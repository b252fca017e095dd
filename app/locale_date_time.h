// Time stamps in the user's formats: the clock of the system and the formats of
// QLocale::system() (short date; long time without a time-zone name). Formatting through QLocale
// is slow next to a received line, so each text is kept for as long as its second lasts.
#pragma once

#include <QLocale>
#include <QString>
#include <cstdint>
#include <ctime>
#include <string>

#include "protocol/time_stamp.h"

namespace nodeterm {

// A QLocale time format without its time-zone fields ("t" outside quotes) and the blanks they
// leave behind.
QString WithoutTimeZone(const QString& format);

class LocaleDateTime : public DateTimeSource {
 public:
  explicit LocaleDateTime(const QLocale& locale = QLocale::system());

  LocalTime now() override;
  std::string shortDate(const LocalTime& t) override;
  std::string longTime(const LocalTime& t) override;
  void appendShortDate(const LocalTime& t, std::string& out) override;
  void appendLongTime(const LocalTime& t, std::string& out) override;
  bool textsBySecond() const override { return !timeShowsMilliseconds_; }
  // Seconds since the epoch from the kernel's tick clock: all a stamp in seconds needs.
  std::int64_t nowSeconds() override;
  LocalTime localTime(std::int64_t seconds) override;

 private:
  const std::string& dateText(const LocalTime& t);
  const std::string& timeText(const LocalTime& t);

  QLocale locale_;
  QString dateFormat_;
  QString timeFormat_;
  bool timeShowsMilliseconds_;

  std::int64_t lastSecond_ = -1;
  LocalTime lastTime_;
  int dateKey_ = -1;
  std::string dateText_;
  int timeKey_ = -1;
  std::string timeText_;
};

}  // namespace nodeterm
