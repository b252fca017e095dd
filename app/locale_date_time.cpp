#include "app/locale_date_time.h"

#include <time.h>

#include <QDate>
#include <QTime>

namespace nodeterm {

QString WithoutTimeZone(const QString& format) {
  QString kept;
  bool quoted = false;
  for (const QChar c : format) {
    if (c == u'\'') quoted = !quoted;
    if (!quoted && c == u't') continue;
    kept.append(c);
  }
  return kept.simplified();
}

LocaleDateTime::LocaleDateTime(const QLocale& locale)
    : locale_(locale),
      dateFormat_(locale.dateFormat(QLocale::ShortFormat)),
      timeFormat_(WithoutTimeZone(locale.timeFormat(QLocale::LongFormat))),
      timeShowsMilliseconds_(timeFormat_.contains(u'z')) {}

LocalTime LocaleDateTime::now() {
  timespec clock{};
  // The precise clock costs about 30 ns a reading here, the kernel's tick clock (a few
  // milliseconds fine) a fifth of that, which is all a stamp in seconds needs.
  clock_gettime(timeShowsMilliseconds_ ? CLOCK_REALTIME : CLOCK_REALTIME_COARSE, &clock);
  LocalTime t = localTime(clock.tv_sec);
  t.millisecond = static_cast<int>(clock.tv_nsec / 1000000);
  return t;
}

// time() reads the seconds of the kernel's tick clock, the coarse clock's own, in one load from
// the vDSO page: a third of a clock_gettime call.
std::int64_t LocaleDateTime::nowSeconds() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

LocalTime LocaleDateTime::localTime(std::int64_t seconds) {
  if (seconds != lastSecond_) {
    const std::time_t from = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&from, &local);
    lastSecond_ = seconds;
    lastTime_ = LocalTime{local.tm_year + 1900,
                          local.tm_mon + 1,
                          local.tm_mday,
                          local.tm_hour,
                          local.tm_min,
                          local.tm_sec,
                          0};
  }
  return lastTime_;
}

const std::string& LocaleDateTime::dateText(const LocalTime& t) {
  const int key = (t.year * 13 + t.month) * 32 + t.day;
  if (key != dateKey_) {
    dateText_ = locale_.toString(QDate(t.year, t.month, t.day), dateFormat_).toStdString();
    dateKey_ = key;
  }
  return dateText_;
}

const std::string& LocaleDateTime::timeText(const LocalTime& t) {
  const int key = (t.hour * 60 + t.minute) * 60 + t.second;
  if (key != timeKey_ || timeShowsMilliseconds_) {
    const QTime time(t.hour, t.minute, t.second, t.millisecond);
    timeText_ = locale_.toString(time, timeFormat_).toStdString();
    timeKey_ = key;
  }
  return timeText_;
}

std::string LocaleDateTime::shortDate(const LocalTime& t) {
  return dateText(t);
}

std::string LocaleDateTime::longTime(const LocalTime& t) {
  return timeText(t);
}

void LocaleDateTime::appendShortDate(const LocalTime& t, std::string& out) {
  out += dateText(t);
}

void LocaleDateTime::appendLongTime(const LocalTime& t, std::string& out) {
  out += timeText(t);
}

}  // namespace nodeterm
