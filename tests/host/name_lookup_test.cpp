#include "host/name_lookup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "temp_dir.h"

namespace {

using NameLookupTest = TempDirTest;

TEST_F(NameLookupTest, LetterCaseResolution) {
  std::filesystem::create_directories("Logs/Old");
  writeFile("Logs/Combat.Log", "hit\r\n");
  writeFile("ab", "");
  writeFile("AB", "");
  struct Case {
    std::string_view name, want;
  };
  const Case cases[] = {
      {"logs\\COMBAT.LOG", "Logs/Combat.Log"}, {"LOGS/old/New.Txt", "Logs/Old/New.Txt"},
      {"Ab", "AB"},                            {"ab", "ab"},
      {"nodir/X/y", "nodir/X/y"},              {"./logs/../LOGS/", "./Logs/../Logs/"},
      {"/dev/full", "/dev/full"},              {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, services::resolveName(c.name)) << c.name;
}

// Of several entries that equal a name ignoring case, the one spelled as
// the player typed it wins, then the one spelled as the name is, then the
// least in byte order; directories on the path alike.
TEST_F(NameLookupTest, TypedSpellingWinsAmongEntriesOfOneNameInAnyCase) {
  std::filesystem::create_directory("logs");
  std::filesystem::create_directory("Logs");
  for (const char* file : {"combat.log", "Combat.log", "both.cap", "BOTH.CAP", "logs/x.cap", "Logs/x.cap"})
    writeFile(file, "");
  struct Case {
    std::string_view name, typed, want;
  };
  const Case cases[] = {
      {"COMBAT.LOG", "combat.log", "combat.log"},
      {"COMBAT.LOG", "Combat.log", "Combat.log"},
      {"COMBAT.LOG", "", "Combat.log"},            // the least in byte order
      {"COMBAT.LOG", "cOMBAT.lOG", "Combat.log"},  // typed, but no such entry
      {"COMBAT.LOG", "other.log", "Combat.log"},   // not the name in another case
      {"BOTH.CAP", "both.cap", "both.cap"},        // before the name's own spelling
      {"BOTH.CAP", "Both.cap", "BOTH.CAP"},
      {"LOGS/X.CAP", "logs/x.cap", "logs/x.cap"},
      {"LOGS\\X.CAP", "Logs\\X.cap", "Logs/x.cap"},
      {"LOGS/NEW.CAP", "logs/new.cap", "logs/NEW.CAP"},  // a file made anew takes the name's spelling
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.want, services::resolveName(c.name, c.typed)) << c.name << " typed " << c.typed;
}

}  // namespace
