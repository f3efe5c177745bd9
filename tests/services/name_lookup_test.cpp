/*
 * Checks how names are matched to files whatever their letter case, inside the scratch directory
 * that TempDirTest makes current, so the relative names below resolve there.
 */
#include "services/name_lookup.h"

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
  // Two names differing only in case must exist side by side, which needs a case-sensitive file
  // system.
  writeFile("ab", "");
  writeFile("AB", "");
  struct Case {
    std::string_view name, want;
  };
  // Parts that exist take their spelling on disk, an exact match wins over another case, and from
  // the first missing part on the name stays as typed.
  const Case cases[] = {
      {"logs\\COMBAT.LOG", "Logs/Combat.Log"}, {"LOGS/old/New.Txt", "Logs/Old/New.Txt"},
      {"Ab", "AB"},                            {"ab", "ab"},
      {"nodir/X/y", "nodir/X/y"},              {"./logs/../LOGS/", "./Logs/../Logs/"},
      {"/dev/full", "/dev/full"},              {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, services::resolveName(c.name)) << c.name;
}

TEST_F(NameLookupTest, EqualIgnoringCaseFoldsAsciiLettersOnly) {
  struct Case {
    std::string_view a, b;
    bool want;
  };
  // '@' and '`', '[' and '{', and \xc4 and \xe4 differ by 0x20 just as letter cases do, so folding
  // by that bit alone would wrongly match them.
  const Case cases[] = {
      {"copy", "COPY", true}, {"Del", "dEL", true},  {"", "", true},        {"copy", "cop", false},
      {"@", "`", false},      {"[", "{", false},     {"\xc4", "\xe4", false}, {"a1", "A1", true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, services::equalIgnoringCase(c.a, c.b)) << c.a << " " << c.b;
}

}  // namespace
