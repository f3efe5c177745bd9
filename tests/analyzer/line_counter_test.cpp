#include "analyzer/line_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "numbers/number_text.h"

namespace {

// The item of a count: below ten million the number item of the count as
// a single, character for character; from there on every digit.
TEST(LineCounterTest, CountItemIsTheNumberItemBelowTenMillion) {
  for (uint64_t count : {0ull, 1ull, 9ull, 10ull, 2000ull, 999999ull, 1234567ull, 9999999ull})
    EXPECT_EQ(services::numberItemText(static_cast<services::Single>(count)), services::countItemText(count)) << count;
  EXPECT_EQ(" 10000000 ", services::countItemText(10000000));
  EXPECT_EQ(" 10261800 ", services::countItemText(10261800));
  EXPECT_EQ(" 16777217 ", services::countItemText(16777217));
  EXPECT_EQ(" 18446744073709551615 ", services::countItemText(UINT64_MAX));
}

TEST(LineCounterTest, LineCounterItemIsTheItemOfItsCount) {
  // From 0, across every new digit, through ten million, past 2^24 (where a
  // single stops) and on to counts of 15 and more digits.
  for (uint64_t start : {0ull, 9990ull, 999990ull, 9999900ull, 16777100ull, 99999990ull, 999999999999990ull,
                         99999999999999990ull}) {
    analyzer::LineCounter counter(start);
    EXPECT_EQ(services::countItemText(start), counter.item());
    for (uint64_t i = 1; i <= 300; ++i) {
      std::string item(counter.advance());
      ASSERT_EQ(start + i, counter.value());
      ASSERT_EQ(services::countItemText(start + i), item) << "value " << counter.value();
      ASSERT_EQ(item, counter.item());
    }
  }
  // Every carry up to five digits deep.
  analyzer::LineCounter fromZero;
  for (int i = 1; i <= 120000; ++i) {
    const std::string_view item = fromZero.advance();
    ASSERT_EQ(services::numberItemText(static_cast<services::Single>(i)), item);
  }
}

// From ten million on each advance raises the item's last digit in place:
// at every count of long stretches it is the item of the count, across 2^24
// and every carry.
TEST(LineCounterTest, ItemsFromTenMillionOnAreExact) {
  for (uint64_t start : {9999990ull, 16700000ull, 99990000ull}) {
    analyzer::LineCounter counter(start);
    for (uint64_t i = 1; i <= 100000; ++i) {
      const std::string_view item = counter.advance();
      ASSERT_EQ(start + i, counter.value());
      ASSERT_EQ(services::countItemText(start + i), item) << "value " << start + i;
    }
  }
}

// Quick advances taken as runs give the items that advance gives one by one,
// however long the runs asked for, across carries, new digits, ten million
// and 2^24.
TEST(LineCounterTest, QuickAdvancesGiveTheItemsOfAdvance) {
  std::mt19937 random(11);
  for (uint64_t start : {0ull, 9990ull, 999990ull, 9999900ull, 16777100ull}) {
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
    // Below ten million nine advances in ten are quick.
    if (start < 9999000) {
      EXPECT_GT(quick, 2000u) << "from " << start;
    }
  }
}

}  // namespace
