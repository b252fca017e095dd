#include "protocol/time_stamp.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <clocale>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "support/fake_date_time.h"

namespace nodeterm {
namespace {

TEST(ErrorLogStamp, DateThenTimeFromOneReading) {
  struct Case {
    LocalTime time;
    const char* stamp;
  };
  const Case cases[] = {
      {{2024, 12, 21, 14, 3, 27, 0}, "21.12.2024 14:03:27"},
      {{2024, 12, 21, 0, 0, 0, 0}, "21.12.2024"},
      {{2024, 12, 21, 0, 0, 0, 999}, "21.12.2024"},
      {{2024, 12, 21, 0, 0, 1, 0}, "21.12.2024 00:00:01"},
      {{2024, 12, 21, 0, 1, 0, 0}, "21.12.2024 00:01:00"},
      {{2024, 12, 21, 1, 0, 0, 0}, "21.12.2024 01:00:00"},
      {{2025, 1, 1, 23, 59, 59, 0}, "01.01.2025 23:59:59"},
  };
  for (const auto& c : cases) {
    FakeDateTime clock({c.time});
    EXPECT_EQ(ErrorLogStamp(clock), c.stamp);
    EXPECT_EQ(clock.readings(), 1u);
  }
}

// Time first, then date, each from its own reading: across midnight the time is of the old day
// and the date of the new one.
TEST(GatewayLogStamp, TimeThenDateFromTwoReadings) {
  FakeDateTime clock({{2024, 12, 31, 23, 59, 59, 999}, {2025, 1, 1, 0, 0, 0, 0}});
  EXPECT_EQ(GatewayLogStamp(clock), "23:59:59 01.01.2025");
  EXPECT_EQ(clock.readings(), 2u);
}

TEST(GatewayLogStamp, MidnightKeepsTheTime) {
  FakeDateTime clock({{2024, 12, 21, 0, 0, 0, 0}});
  EXPECT_EQ(GatewayLogStamp(clock), "00:00:00 21.12.2024");
}

// A clock that keeps nothing gives, line after line, the stamp made afresh from two readings:
// the same text as GatewayLogStamp from the same readings, with both texts formatted every time.
TEST(DateTimeSource, GatewayLogStampIsMadeAfreshFromTwoReadingsEveryLine) {
  const std::vector<LocalTime> readings = {
      {2024, 12, 31, 23, 59, 58, 100}, {2024, 12, 31, 23, 59, 58, 400},  // line 1
      {2024, 12, 31, 23, 59, 58, 700}, {2024, 12, 31, 23, 59, 58, 900},  // line 2: same second
      {2024, 12, 31, 23, 59, 59, 998}, {2025, 1, 1, 0, 0, 0, 0},         // line 3: new day
      {2025, 1, 2, 0, 0, 0, 5},        {2025, 1, 2, 0, 0, 0, 6},  // line 4: same time, new day
      {2026, 2, 1, 1, 1, 0, 0},        {2026, 2, 1, 1, 1, 0, 1},  // line 5
  };
  FakeDateTime clock(readings);
  FakeDateTime fresh(readings);
  for (std::size_t line = 1; line <= readings.size() / 2; ++line) {
    EXPECT_EQ(clock.gatewayLogStamp(), GatewayLogStamp(fresh)) << line;
    EXPECT_EQ(clock.readings(), 2 * line);
    EXPECT_EQ(clock.texts(), 2 * line) << line;
  }
}

TEST(SystemDateTime, FormatsOfTheCLocale) {
  const std::string saved = std::setlocale(LC_TIME, nullptr);
  std::setlocale(LC_TIME, "C");
  SystemDateTime system;
  const LocalTime t{2024, 12, 21, 14, 3, 27, 0};
  EXPECT_EQ(system.shortDate(t), "12/21/24");
  EXPECT_EQ(system.longTime(t), "14:03:27");
  std::setlocale(LC_TIME, saved.c_str());
}

TEST(SystemDateTime, ReadingIsAPlausibleLocalTime) {
  SystemDateTime system;
  const auto calendar = [] {
    const std::time_t seconds = std::time(nullptr);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    return std::array<int, 3>{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
  };
  const std::array<int, 3> before = calendar();
  const LocalTime t = system.now();
  const std::array<int, 3> reading = {t.year, t.month, t.day};
  const std::array<int, 3> after = calendar();
  EXPECT_TRUE(reading == before || reading == after)  // a day may end between the readings
      << t.year << "-" << t.month << "-" << t.day;
  EXPECT_GE(t.year, 2024);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_GE(t.day, 1);
  EXPECT_LE(t.day, 31);
  EXPECT_LE(t.hour, 23);
  EXPECT_LE(t.minute, 59);
  EXPECT_LE(t.second, 60);
  EXPECT_GE(t.millisecond, 0);
  EXPECT_LE(t.millisecond, 999);
  const std::string stamp = GatewayLogStamp(system);
  EXPECT_FALSE(stamp.empty());
  EXPECT_NE(stamp.find(' '), std::string::npos);
}

// The millisecond is the fraction of the reading's second: through one whole second it only
// rises, from 0 to at most 999, and it starts again from 0 with the next. The readings follow each
// other closely, so the first milliseconds of a second are read too.
TEST(SystemDateTime, TheMillisecondRisesThroughEachSecond) {
  SystemDateTime system;
  // A clock whose second stands still fails the test instead of holding it for ever.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const auto next = [&] {
    if (std::chrono::steady_clock::now() > giveUp) throw std::runtime_error("the second stood");
    return system.now();
  };
  const int first = system.now().second;
  LocalTime t = next();
  while (t.second == first) t = next();
  const int whole = t.second;  // seen from its start to its end
  int previous = -1;
  while (t.second == whole) {
    ASSERT_GE(t.millisecond, previous) << "within second " << whole;
    ASSERT_LE(t.millisecond, 999);
    previous = t.millisecond;
    t = next();
  }
  EXPECT_GE(t.millisecond, 0);
  EXPECT_LE(t.millisecond, 999);
}

}  // namespace
}  // namespace nodeterm
