// A clock for tests: gives the readings it was handed, in order (the last one again once they are
// used up), writes dates as DD.MM.YYYY and times as HH:MM:SS, and counts its readings and texts.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "protocol/time_stamp.h"

namespace nodeterm {

class FakeDateTime : public DateTimeSource {
 public:
  explicit FakeDateTime(std::vector<LocalTime> readings = {{2024, 12, 21, 14, 3, 27, 0}})
      : readings_(std::move(readings)) {}

  LocalTime now() override {
    const std::size_t i = next_ < readings_.size() ? next_ : readings_.size() - 1;
    ++next_;
    return readings_[i];
  }
  std::string shortDate(const LocalTime& t) override {
    ++texts_;
    char text[32];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d", t.day, t.month, t.year);
    return text;
  }
  std::string longTime(const LocalTime& t) override {
    ++texts_;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return text;
  }

  std::size_t readings() const { return next_; }
  std::size_t texts() const { return texts_; }

 private:
  std::vector<LocalTime> readings_;
  std::size_t next_ = 0;
  std::size_t texts_ = 0;
};

}  // namespace nodeterm
