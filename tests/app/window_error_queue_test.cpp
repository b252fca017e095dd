// The error display while a box is open: its event loop runs on and more errors come; the same
// message again opens no box on top of the open one, a different one waits for it to close; at
// the program's end every error is reported at once instead.
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <vector>

#include "app/error_display.h"

namespace nodeterm {
namespace {

// While a box is open its event loop runs on, and more errors come: the same message again is
// not shown on top of it but counted; a different one waits and is shown when the box closes.
TEST(ErrorDisplay, NoBoxOnTopOfTheSameMessageOthersWaitForTheOpenOne) {
  ErrorDisplay display(nullptr);
  std::vector<QString> shown;
  int depth = 0;
  int deepest = 0;
  // What comes while each box is open, by the box's place in the order of boxes.
  const std::vector<std::vector<const char*>> meanwhile = {
      {"A", "B", "B", "A", "C"},  // while A is open
      {"A", "B", "C"},            // while B is open: A is closed now, so it waits again
      {},                         // C
      {"A"},                      // A again
  };
  display.setShower([&](const QString&, const QString& text) {
    const std::size_t box = shown.size();
    shown.push_back(text);
    deepest = std::max(deepest, ++depth);
    if (box < meanwhile.size())
      for (const char* message : meanwhile[box]) display.show(message);
    --depth;
  });
  display.show("A");
  EXPECT_EQ(deepest, 1);  // never a box on top of another
  EXPECT_EQ(shown, (std::vector<QString>{"A.", "B.", "C.", "A."}));
  // A twice and B once more while A was open, B and C while B was open, A while A was again.
  EXPECT_EQ(display.suppressed(), 6);
  display.show("A");  // nothing open now: shown again
  EXPECT_EQ(shown.back(), "A.");
  EXPECT_EQ(shown.size(), 5u);
}

// At the program's end no box opens any more: while a box is still open, every error (the same
// message again included) goes to the reporter at once, and so does each one that was waiting
// for the open box.
TEST(ErrorDisplay, AtTheEndEveryErrorIsReportedAtOnceAlsoWhileABoxIsOpen) {
  ErrorDisplay display(nullptr);
  std::vector<QString> shown;
  std::vector<QString> reported;
  display.setShower([&](const QString&, const QString& text) {
    shown.push_back(text);
    if (shown.size() > 1) return;
    display.show("B");  // waits for the open box
    display.reportTo([&](const QString&, const QString& later) { reported.push_back(later); });
    display.show("A");
    display.show("C");
    EXPECT_EQ(reported, (std::vector<QString>{"A.", "C."}));
  });
  display.show("A");
  EXPECT_EQ(shown, (std::vector<QString>{"A."}));
  EXPECT_EQ(reported, (std::vector<QString>{"A.", "C.", "B."}));
  display.show("D");
  EXPECT_EQ(reported.back(), "D.");
  EXPECT_EQ(shown.size(), 1u);
}

}  // namespace
}  // namespace nodeterm
