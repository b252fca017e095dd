#include "protocol/error_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nodeterm {
namespace {

TEST(ErrorLog, AppendsInOrderAndTellsEachEntry) {
  ErrorLog log;
  std::vector<std::string> told;
  log.onAppend = [&told](const std::string& entry) { told.push_back(entry); };
  log.append("a Error one");
  log.append("b Error two");
  ASSERT_EQ(log.count(), 2u);
  EXPECT_EQ(log.entries()[0], "a Error one");
  EXPECT_EQ(log.entries()[1], "b Error two");
  EXPECT_EQ(told, (std::vector<std::string>{"a Error one", "b Error two"}));
}

TEST(ErrorLog, WorksWithoutListener) {
  ErrorLog log;
  // onAppend was never set, so append has to store the entry without calling it.
  log.append("x");
  EXPECT_EQ(log.count(), 1u);
}

TEST(ErrorLog, KeepsTheNewestEntries) {
  ErrorLog log;
  for (int i = 0; i < 1000; ++i) log.append(std::to_string(i));
  EXPECT_EQ(log.count(), 1000u);
  EXPECT_EQ(log.entries().front(), "0");

  std::string last;
  log.onAppend = [&last](const std::string& entry) { last = entry; };
  log.append("newest");
  EXPECT_EQ(log.count(), 1000u);
  EXPECT_EQ(log.entries().front(), "1");
  EXPECT_EQ(log.entries().back(), "newest");
  EXPECT_EQ(last, "newest");
}

}  // namespace
}  // namespace nodeterm
