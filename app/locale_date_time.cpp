#include "app/locale_date_time.h"

#include <time.h>

#include <QDate>
#include <QTime>

namespace nodeterm {

namespace {

LocalTime ToLocalTime(std::time_t seconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  return LocalTime{local.tm_year + 1900,
                   local.tm_mon + 1,
                   local.tm_mday,
                   local.tm_hour,
                   local.tm_min,
                   local.tm_sec,
                   0};
}

}  // namespace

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
    : LocaleDateTime(locale, locale.dateFormat(QLocale::ShortFormat),
                     WithoutTimeZone(locale.timeFormat(QLocale::LongFormat))) {}

LocaleDateTime::LocaleDateTime(const QLocale& locale, const QString& dateFormat,
                               const QString& timeFormat)
    : locale_(locale),
      dateFormat_(dateFormat),
      timeFormat_(timeFormat),
      timeShowsMilliseconds_(timeFormat.contains(u'z')) {}

std::timespec LocaleDateTime::readClock() {
  std::timespec clock{};
  if (timeShowsMilliseconds_) {
    clock_gettime(CLOCK_REALTIME, &clock);
  } else {
    clock.tv_sec = std::time(nullptr);  // the tick clock's seconds, read from the vDSO page
  }
  return clock;
}

// The local time of the latest second read is kept: converting costs more than reading.
LocalTime LocaleDateTime::now() {
  const std::timespec clock = readClock();
  if (clock.tv_sec != latestSecond_) latestTime_ = ToLocalTime(clock.tv_sec);
  earlierSecond_ = latestSecond_;
  latestSecond_ = clock.tv_sec;
  LocalTime t = latestTime_;
  t.millisecond = static_cast<int>(clock.tv_nsec / 1000000);
  return t;
}

std::string LocaleDateTime::shortDate(const LocalTime& t) {
  const long key = (long{t.year} * 13 + t.month) * 32 + t.day;
  if (key != dateKey_) {
    dateText_ = locale_.toString(QDate(t.year, t.month, t.day), dateFormat_).toStdString();
    dateKey_ = key;
    ++formatted_;
  }
  return dateText_;
}

std::string LocaleDateTime::longTime(const LocalTime& t) {
  const long seconds = (long{t.hour} * 60 + t.minute) * 60 + t.second;
  const long key = seconds * 1000 + (timeShowsMilliseconds_ ? t.millisecond : 0);
  if (key != timeKey_) {
    const QTime time(t.hour, t.minute, t.second, t.millisecond);
    timeText_ = locale_.toString(time, timeFormat_).toStdString();
    timeKey_ = key;
    ++formatted_;
  }
  return timeText_;
}

const std::string& LocaleDateTime::gatewayLogStamp() {
  if (timeShowsMilliseconds_) return DateTimeSource::gatewayLogStamp();
  // The line's two readings, the time's first; the kept stamp is theirs when both fall in its
  // second. A stamp made across the end of a second is kept for none.
  const std::time_t time = readClock().tv_sec;
  const std::time_t date = readClock().tv_sec;
  if (time == stampSecond_ && date == stampSecond_) return stamp_;
  GatewayLogStamp(*this, stamp_);
  stampSecond_ = earlierSecond_ == latestSecond_ ? latestSecond_ : -1;
  return stamp_;
}

}  // namespace nodeterm
