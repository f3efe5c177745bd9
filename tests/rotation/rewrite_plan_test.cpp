#include "rotation/rewrite_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using services::RewriteMode;

// The plan at its boundaries: the plain form only while fewer than two
// blocks would be left as padding, the block steps where the file system
// has them, the move form otherwise.
TEST(RewritePlanTest, FormsAtTheirBoundaries) {
  constexpr int64_t B = 4096;
  struct Case {
    const char* name;
    int64_t unread, work, size;
    bool ranges;
    RewriteMode mode;
    int64_t frontEnd = 0, blockAt = 0, inserted = 0;
  };
  const Case cases[] = {
      {"nothing to spare", 10000, 10000, 12000, true, RewriteMode::Plain},
      {"two blocks less one to spare", 10000, 10000 - (2 * B - 1), 12000, true, RewriteMode::Plain},
      {"exactly two blocks to spare", 10000, 10000 - 2 * B, 12000, true, RewriteMode::Collapse, B, 2 * B},
      {"exactly two blocks to spare, no block steps", 10000, 10000 - 2 * B, 12000, false, RewriteMode::Move},
      {"two whole blocks between aligned ends", 3 * B, B, 3 * B + 10, true, RewriteMode::Collapse, B, 3 * B},
      {"the removed range ends inside the file", 2 * B, 0, 2 * B, true, RewriteMode::Collapse, 0, B},
      {"one block more than read", 3 * B + 100, 4 * B + 50, 3 * B + 200, true, RewriteMode::Insert, 0, 3 * B, B},
      {"longer than read, no block steps", 3 * B + 100, 4 * B + 50, 3 * B + 200, false, RewriteMode::Move},
      {"longer than read, fewer bytes read than a token", 10, 40, 20, true, RewriteMode::Move},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const services::RotationRecord plan = services::planRewrite(c.unread, c.work, B, c.size, c.ranges);
    EXPECT_EQ(c.mode, plan.mode);
    EXPECT_EQ(c.frontEnd, plan.frontEnd);
    EXPECT_EQ(c.blockAt, plan.blockAt);
    EXPECT_EQ(c.inserted, plan.inserted);
    EXPECT_LT(services::paddingLength(plan), 2 * B);
  }
  // Everywhere on a grid of small blocks: padding fewer than two blocks, and
  // the offsets inside the file in order.
  constexpr int64_t b = 512;
  for (int64_t unread = 0; unread <= 6 * b; unread += 37)
    for (int64_t work = 0; work <= 7 * b; work += 41)
      for (int64_t size : {unread, unread + 1, unread + 3 * b})
        for (bool ranges : {false, true}) {
          const services::RotationRecord plan = services::planRewrite(unread, work, b, size, ranges);
          const int64_t padding = services::paddingLength(plan);
          ASSERT_GE(padding, 0) << unread << " " << work;
          ASSERT_LT(padding, 2 * b) << unread << " " << work;
          if (plan.mode == RewriteMode::Collapse) {
            ASSERT_TRUE(work <= plan.frontEnd && plan.frontEnd < plan.blockAt && plan.blockAt <= unread &&
                        plan.blockAt < size)
                << unread << " " << work;
          }
        }
}

// The padding is text: lines of at most 79 blanks and a CR LF, a lone line
// end of the capture's rule where one byte is left, and no NUL; a padding
// written in pieces is the same as one written whole.
TEST(RewritePlanTest, PaddingIsLinesOfBlanks) {
  for (char lineEnd : {'\r', '\n'}) {
    for (int64_t length = 0; length <= 400; ++length) {
      std::string padding;
      for (int64_t i = 0; i < length; ++i) padding += services::paddingByte(length, i, lineEnd);
      SCOPED_TRACE(std::to_string(length) + (lineEnd == '\r' ? " CR" : " LF"));
      EXPECT_EQ(std::string::npos, padding.find('\0'));
      // One byte left after whole lines of 79 blanks: the lone line end.
      if (length % 81 == 1) {
        EXPECT_EQ(lineEnd, padding.back());
        padding.pop_back();
      }
      for (size_t at = 0; at < padding.size();) {
        const size_t end = padding.find("\r\n", at);
        ASSERT_NE(std::string::npos, end);
        EXPECT_LE(end - at, 79u);
        EXPECT_EQ(std::string(end - at, ' '), padding.substr(at, end - at));
        at = end + 2;
      }
    }
  }
}

}  // namespace
