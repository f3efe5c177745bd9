#include "analyzer/line_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "numbers/number_text.h"

namespace {

TEST(LineCounterTest, LineCounterItemIsTheNumberItemOfItsValue) {
  // From 0, across every new digit, and through ten million into exponent
  // notation and the end of exact counting at 16777216.
  for (services::Single start : {0.0f, 9990.0f, 999990.0f, 9999900.0f, 16777100.0f}) {
    analyzer::LineCounter counter(start);
    EXPECT_EQ(services::numberItemText(start), counter.item());
    for (int i = 0; i < 300; ++i) {
      std::string item(counter.advance());
      ASSERT_EQ(services::numberItemText(counter.value()), item) << "value " << counter.value();
      ASSERT_EQ(item, counter.item());
    }
  }
  // Every carry up to five digits deep.
  analyzer::LineCounter fromZero;
  for (int i = 1; i <= 120000; ++i) {
    const std::string_view item = fromZero.advance();
    ASSERT_EQ(services::numberItemText(static_cast<services::Single>(i)), item);
  }
  analyzer::LineCounter counter(16777215.0f);
  counter.advance();
  EXPECT_EQ(16777216.0f, counter.value());
  counter.advance();
  EXPECT_EQ(16777216.0f, counter.value());
  EXPECT_EQ(" 1.677722E+07 ", counter.item());
}

// From ten million on the item is kept for the advances that leave its
// seven rounded digits alone: at every count of two long stretches it is
// the number item of the count, up to and past the end of exact counting.
TEST(LineCounterTest, ItemsFromTenMillionToTheEndOfExactCounting) {
  for (services::Single start : {9999990.0f, 16700000.0f}) {
    analyzer::LineCounter counter(start);
    for (int i = 1; i <= 100000; ++i) {
      const std::string_view item = counter.advance();
      const services::Single want = std::min(start + static_cast<services::Single>(i), 16777216.0f);
      ASSERT_EQ(want, counter.value());
      ASSERT_EQ(services::numberItemText(want), item) << "value " << want;
    }
  }
}

// Quick advances taken as runs give the items that advance gives one by one,
// however long the runs asked for, across carries, new digits, ten million
// and the end of exact counting.
TEST(LineCounterTest, QuickAdvancesGiveTheItemsOfAdvance) {
  std::mt19937 random(11);
  for (services::Single start : {0.0f, 9990.0f, 999990.0f, 9999900.0f, 16777100.0f}) {
    analyzer::LineCounter oneByOne(start), inRuns(start);
    size_t quick = 0;
    for (int i = 0; i < 3000;) {
      services::QuickTexts run;
      const size_t taken = inRuns.takeQuickAdvances(1 + random() % 40, run);
      quick += taken;
      std::vector<std::string> items;
      for (size_t k = 1; k <= taken; ++k) {
        char bytes[16];
        const uint64_t low = run.low + k * run.step;
        std::memcpy(bytes, &low, 8);
        std::memcpy(bytes + 8, &run.high, 8);
        items.emplace_back(bytes, run.size);
      }
      if (taken == 0) items.emplace_back(inRuns.advance());
      for (const std::string& item : items) {
        ASSERT_EQ(std::string(oneByOne.advance()), item) << "from " << start << ", advance " << i;
        ++i;
      }
      ASSERT_EQ(oneByOne.value(), inRuns.value());
      ASSERT_EQ(oneByOne.item(), inRuns.item());
    }
    EXPECT_GT(quick, 2000u) << "from " << start;
  }
}

}  // namespace
