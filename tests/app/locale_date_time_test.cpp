// The window's clock: the locale's formats, its readings, and the texts and gateway-log stamps it
// keeps while they hold.
#include "app/locale_date_time.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace nodeterm {
namespace {

const QLocale kGerman(QLocale::German, QLocale::Germany);

// The window's clock reading a time the test sets: `at` for every reading until `tick` readings
// after the setting, `later` from then on. Counts its readings and the local times it gives.
class SetClock : public LocaleDateTime {
 public:
  using LocaleDateTime::LocaleDateTime;

  LocalTime now() override {
    ++nows_;
    return LocaleDateTime::now();
  }

  void set(std::timespec at) { setTicking(at, at, 0); }
  void setTicking(std::timespec at, std::timespec later, std::size_t tick) {
    at_ = at;
    later_ = later;
    tickAt_ = tick ? reads_ + tick : 0;
  }
  std::size_t reads() const { return reads_; }
  std::size_t nows() const { return nows_; }

 protected:
  std::timespec readClock() override {
    ++reads_;
    return tickAt_ && reads_ > tickAt_ ? later_ : at_;
  }

 private:
  std::timespec at_{}, later_{};
  std::size_t tickAt_ = 0;
  std::size_t reads_ = 0;
  std::size_t nows_ = 0;
};

// The moment at a local date and time.
std::timespec Local(int year, int month, int day, int hour, int minute, int second,
                    int millisecond = 0) {
  const QDateTime local(QDate(year, month, day), QTime(hour, minute, second));
  return std::timespec{static_cast<std::time_t>(local.toSecsSinceEpoch()), millisecond * 1000000L};
}

// A gateway-log stamp formatted afresh by QLocale itself: the time of `time` in `timeFormat`, a
// blank, the date of `date` in the locale's short format.
std::string FreshStamp(const QLocale& locale, std::timespec time, std::timespec date,
                       const QString& timeFormat) {
  const QDateTime timeAt =
      QDateTime::fromMSecsSinceEpoch(qint64{time.tv_sec} * 1000 + time.tv_nsec / 1000000);
  const QDateTime dateAt = QDateTime::fromSecsSinceEpoch(date.tv_sec);
  return (locale.toString(timeAt.time(), timeFormat) + u' ' +
          locale.toString(dateAt.date(), locale.dateFormat(QLocale::ShortFormat)))
      .toStdString();
}

std::string FreshStamp(std::timespec at) {
  return FreshStamp(kGerman, at, at, WithoutTimeZone(kGerman.timeFormat(QLocale::LongFormat)));
}

TEST(LocaleTimeStamps, TimeZoneFieldsAreLeftOutOfTheLongTimeFormat) {
  struct {
    const char* format;
    const char* expected;
  } cases[] = {{"HH:mm:ss t", "HH:mm:ss"},
               {"h:mm:ss AP t", "h:mm:ss AP"},
               {"tttt HH:mm:ss", "HH:mm:ss"},
               {"HH 'at' mm:ss t", "HH 'at' mm:ss"},
               {"HH:mm:ss", "HH:mm:ss"}};
  for (const auto& c : cases) {
    EXPECT_EQ(WithoutTimeZone(c.format), QString::fromLatin1(c.expected)) << c.format;
  }
}

TEST(LocaleTimeStamps, FormatsWithTheLocale) {
  LocaleDateTime german{kGerman};
  const LocalTime t{2024, 12, 21, 14, 3, 27, 5};
  EXPECT_EQ(german.longTime(t), "14:03:27");
  // No milliseconds: a time's text holds for its second and is not formatted again.
  const std::size_t formatted = german.formatted();
  EXPECT_EQ(german.longTime(LocalTime{2024, 12, 21, 14, 3, 27, 900}), "14:03:27");
  EXPECT_EQ(german.formatted(), formatted);
  EXPECT_EQ(german.shortDate(t), "21.12.24");
  EXPECT_EQ(GatewayLogStamp(german).size(), std::string("14:03:27 21.12.24").size());
  LocaleDateTime c{QLocale::c()};
  EXPECT_EQ(c.shortDate(t), "21 Dec 2024");
  EXPECT_EQ(c.longTime(LocalTime{2024, 12, 21, 14, 3, 28, 0}), "14:03:28");
  const LocalTime now = c.now();
  const QDateTime system = QDateTime::currentDateTime();
  EXPECT_EQ(now.year, system.date().year());
  EXPECT_EQ(now.hour, system.time().hour());
}

// The system's clock read by the window's: its reading is the local time, and the gateway-log
// stamp it gives (kept or not) is the one made from that reading.
TEST(LocaleTimeStamps, ReadingAndStampAreTheLocalTime) {
  LocaleDateTime german{kGerman};
  // Again if a second ended in between, or was near: the window's clock reads whole seconds from
  // the kernel's tick clock, which trails the exact time by up to a tick.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const QDateTime before = QDateTime::currentDateTime();
    const LocalTime now = german.now();
    const std::string stamp = german.gatewayLogStamp();
    const QDateTime after = QDateTime::currentDateTime();
    const int millisecond = before.time().msec();
    if (after.toSecsSinceEpoch() != before.toSecsSinceEpoch() || millisecond < 50 ||
        millisecond > 950) {
      std::this_thread::sleep_for(std::chrono::milliseconds(130));
      continue;
    }
    const LocalTime system{before.date().year(),
                           before.date().month(),
                           before.date().day(),
                           before.time().hour(),
                           before.time().minute(),
                           before.time().second(),
                           0};
    EXPECT_EQ(german.longTime(system), german.longTime(now));
    EXPECT_EQ(german.shortDate(system), german.shortDate(now));
    EXPECT_EQ(stamp, german.longTime(now) + " " + german.shortDate(now));
    return;
  }
  FAIL() << "the clock's second kept changing";
}

// A reading gives the local time of the moment read, to the millisecond given; readings within
// one second give the same texts, readings of later seconds other ones.
TEST(LocaleTimeStamps, ReadingGivesTheLocalTimeOfItsMoment) {
  const std::vector<LocalTime> moments = {{2024, 12, 31, 23, 59, 59, 998},
                                          {2024, 12, 31, 23, 59, 59, 2},
                                          {2025, 1, 1, 0, 0, 0, 0},
                                          {2025, 2, 1, 0, 0, 0, 0},
                                          {2026, 1, 1, 0, 0, 0, 0}};
  SetClock clock{kGerman};
  std::vector<std::string> texts;
  for (const LocalTime& m : moments) {
    clock.set(Local(m.year, m.month, m.day, m.hour, m.minute, m.second, m.millisecond));
    const LocalTime t = clock.now();
    EXPECT_EQ(
        std::vector<int>({t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond}),
        std::vector<int>({m.year, m.month, m.day, m.hour, m.minute, m.second, m.millisecond}));
    texts.push_back(clock.longTime(t) + " " + clock.shortDate(t));
  }
  EXPECT_EQ(texts[0], texts[1]);
  for (std::size_t i = 2; i < texts.size(); ++i) EXPECT_NE(texts[i - 1], texts[i]);
}

// Line after line, the stamp the clock gives is the one QLocale formats afresh for the moment of
// the line; it changes exactly when the line's second does. Within the second it is given again
// from the line's two readings without being made anew; a new one is made from two local times,
// and texts are formatted for it only for a new second (the time's) or a new day (the date's).
TEST(LocaleTimeStamps, KeptStampEqualsAFreshOneAndChangesExactlyWithTheSecond) {
  struct Line {
    std::timespec at;
    bool newSecond;
    std::size_t formatted;  // texts formatted for the line
  };
  const Line lines[] = {
      {Local(2024, 12, 31, 23, 59, 58, 100), true, 2},
      {Local(2024, 12, 31, 23, 59, 58, 700), false, 0},
      {Local(2024, 12, 31, 23, 59, 59, 0), true, 1},
      {Local(2025, 1, 1, 0, 0, 0, 0), true, 2},   // new day
      {Local(2025, 1, 1, 0, 0, 0, 4), false, 0},  // same second
      {Local(2025, 1, 2, 0, 0, 0, 5), true, 1},   // same time of day, new day
      {Local(2025, 2, 1, 0, 0, 0, 7), true, 1},   // new month
      {Local(2026, 2, 1, 0, 0, 0, 9), true, 1},   // new year
      {Local(2026, 2, 1, 1, 0, 0, 0), true, 1},   // new hour
      {Local(2026, 2, 1, 1, 1, 0, 0), true, 1},   // new minute
      {Local(2026, 2, 1, 1, 1, 0, 999), false, 0},
  };
  SetClock clock{kGerman};
  std::string last;
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    const Line& line = lines[i];
    clock.set(line.at);
    const std::size_t formatted = clock.formatted();
    const std::size_t reads = clock.reads();
    const std::size_t nows = clock.nows();
    const std::string stamp = clock.gatewayLogStamp();
    EXPECT_EQ(stamp, FreshStamp(line.at)) << i;
    EXPECT_EQ(stamp != last, line.newSecond) << i;
    EXPECT_EQ(clock.formatted() - formatted, line.formatted) << i;
    EXPECT_EQ(clock.nows() - nows, line.newSecond ? 2u : 0u) << i;
    if (!line.newSecond) {
      EXPECT_EQ(clock.reads() - reads, 2u) << i;  // the line's two readings
    }
    last = stamp;
  }
}

// When the second (here the year) ends between readings of a line, wherever that falls, the
// line's stamp is one made of two of the line's own readings, the time first, whether kept from
// the second before or made anew; and the next line, wholly in the new second, gets the new
// second's stamp.
TEST(LocaleTimeStamps, StampAcrossTheEndOfASecondIsMadeOfTheLinesReadings) {
  const QString timeFormat = WithoutTimeZone(kGerman.timeFormat(QLocale::LongFormat));
  const std::timespec before = Local(2024, 12, 31, 23, 59, 59, 998);
  const std::timespec after = Local(2025, 1, 1, 0, 0, 0, 0);
  // The line before: in the second before the last one, or in the last one itself.
  for (const std::timespec first :
       {Local(2024, 12, 31, 23, 59, 58, 500), Local(2024, 12, 31, 23, 59, 59, 500)}) {
    for (std::size_t tick = 1; tick <= 5; ++tick) {
      SetClock clock{kGerman};
      clock.set(first);
      clock.gatewayLogStamp();
      const std::size_t start = clock.reads();
      clock.setTicking(before, after, tick);
      const std::string across = clock.gatewayLogStamp();
      // The stamps two of the line's readings give, the time's reading before the date's.
      std::vector<std::string> ofTheLine;
      const std::size_t reads = clock.reads() - start;
      for (std::size_t time = 1; time <= reads; ++time) {
        for (std::size_t date = time + 1; date <= reads; ++date) {
          ofTheLine.push_back(FreshStamp(kGerman, time <= tick ? before : after,
                                         date <= tick ? before : after, timeFormat));
        }
      }
      EXPECT_NE(std::find(ofTheLine.begin(), ofTheLine.end(), across), ofTheLine.end())
          << first.tv_sec << " " << tick << ": " << across;
      clock.set(Local(2025, 1, 1, 0, 0, 0, 1));
      EXPECT_EQ(clock.gatewayLogStamp(), FreshStamp(after)) << first.tv_sec << " " << tick;
    }
  }
}

// A time format that shows milliseconds: the stamp follows the millisecond, line after line, and
// a time's text is formatted again for every new millisecond.
TEST(LocaleTimeStamps, StampWithMillisecondsIsMadeForEveryLine) {
  const QString timeFormat = "HH:mm:ss.zzz";
  SetClock clock{kGerman, kGerman.dateFormat(QLocale::ShortFormat), timeFormat};
  struct Line {
    std::timespec at;
    std::size_t formatted;
  };
  const Line lines[] = {{Local(2024, 12, 31, 23, 59, 58, 100), 2},
                        {Local(2024, 12, 31, 23, 59, 58, 400), 1},
                        {Local(2024, 12, 31, 23, 59, 58, 400), 0},
                        {Local(2024, 12, 31, 23, 59, 59, 0), 1},
                        {Local(2025, 1, 1, 0, 0, 0, 0), 2}};
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    clock.set(lines[i].at);
    const std::size_t formatted = clock.formatted();
    EXPECT_EQ(clock.gatewayLogStamp(), FreshStamp(kGerman, lines[i].at, lines[i].at, timeFormat))
        << i;
    EXPECT_EQ(clock.formatted() - formatted, lines[i].formatted) << i;
  }
}

}  // namespace
}  // namespace nodeterm
