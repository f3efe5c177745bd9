#include "analyzer/rotation_commands.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RotationCommandsTest, RotationCommandLines) {
  auto commands = analyzer::rotationCommands("LOGS/COMBAT.LOG");
  EXPECT_EQ("copy LOGS/COMBAT.LOG capture.old", commands[0]);
  EXPECT_EQ("copy mudtemp LOGS/COMBAT.LOG", commands[1]);
  EXPECT_EQ("del mudtemp", commands[2]);
  // A name of 107 characters makes the longest line exactly 124.
  EXPECT_EQ(124u, analyzer::rotationCommands(std::string(107, 'N'))[0].size());
}

}  // namespace
