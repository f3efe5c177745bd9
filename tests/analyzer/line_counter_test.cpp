#include "analyzer/line_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "services/number_text.h"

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

}  // namespace
