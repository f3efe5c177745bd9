#include "rotation/history_file.h"

#include <gtest/gtest.h>

#include <string>

#include "temp_dir.h"

namespace {

class HistoryFileTest : public TempDirTest {};

TEST(HistoryLineTest, TokenIsTheLastKey) {
  std::array<unsigned char, 16> token{};
  for (size_t i = 0; i < token.size(); ++i) token[i] = static_cast<unsigned char>(0xa0 + i);
  EXPECT_EQ("{\"lines\": 4, \"rotation\": \"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf\"}",
            services::withRotationToken("{\"lines\": 4}", token));
  EXPECT_EQ("{\"rotation\": \"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf\"}", services::withRotationToken("{}", token));
}

// A line is added once: the same line again (a recovery finishing a rewrite
// whose line was added just before the run was killed) adds nothing; another
// line is added after it.
TEST_F(HistoryFileTest, LineIsAddedOnce) {
  ASSERT_TRUE(services::appendHistoryOnce("{\"a\": 1}"));
  ASSERT_TRUE(services::appendHistoryOnce("{\"a\": 1}"));
  EXPECT_EQ("{\"a\": 1}\n", readFile("quenfor.hist"));
  ASSERT_TRUE(services::appendHistoryOnce("{\"a\": 2}"));
  ASSERT_TRUE(services::appendHistoryOnce("{\"a\": 2}"));
  EXPECT_EQ("{\"a\": 1}\n{\"a\": 2}\n", readFile("quenfor.hist"));
  // A line that only ends like the last one is another line.
  ASSERT_TRUE(services::appendHistoryOnce(" 2}"));
  EXPECT_EQ("{\"a\": 1}\n{\"a\": 2}\n 2}\n", readFile("quenfor.hist"));
}

// A last line torn while it was written (no line end) is cut away before a
// line is added, whatever its length; the lines before it stay.
TEST_F(HistoryFileTest, TornLastLineIsCutAway) {
  for (const std::string& torn : {std::string("{\"a\": "), std::string(9000, 'x')}) {
    writeFile("quenfor.hist", "{\"a\": 1}\n" + torn);
    ASSERT_TRUE(services::appendHistoryOnce("{\"a\": 2}"));
    EXPECT_EQ("{\"a\": 1}\n{\"a\": 2}\n", readFile("quenfor.hist"));
    writeFile("quenfor.hist", torn);
    ASSERT_TRUE(services::appendHistoryOnce("{\"a\": 2}"));
    EXPECT_EQ("{\"a\": 2}\n", readFile("quenfor.hist"));
  }
}

TEST_F(HistoryFileTest, HistoryThatIsNoFileIsAFailure) {
  std::filesystem::create_directory("quenfor.hist");
  EXPECT_FALSE(services::appendHistoryOnce("{\"a\": 1}"));
}

}  // namespace
