#include "analyzer/error_handler.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "analyzer/driver.h"
#include "console/screen.h"
#include "host/failure.h"

namespace {

using analyzer::RunPhase;
using analyzer::RunState;

RunState stateIn(RunPhase phase) {
  RunState state;
  state.phase = phase;
  if (phase != RunPhase::Configuration) state.captureName = "COMBAT.LOG";
  return state;
}

// Every number of the error table, in the phase where a run meets it: the
// line under the number begins with its message and ": ", and the hint names
// the file concerned (or the configuration line) and says what to do.
TEST(ErrorHandlerTest, EveryNumberHasWordsNamingTheFile) {
  struct Case {
    int16_t number;
    RunPhase phase;
    std::string_view message;
    std::string_view names;  // the file or line the hint must name
  };
  const Case cases[] = {
      {5, RunPhase::Filtering, "Illegal function call", "COMBAT.LOG"},
      {5, RunPhase::Configuration, "Illegal function call", "quenfor.cfg"},
      {5, RunPhase::Rotation, "Illegal function call", "107 characters"},
      {6, RunPhase::Configuration, "Overflow", "line 14 of quenfor.cfg"},
      {6, RunPhase::Tally, "Overflow", "COMBAT.LOG"},
      {6, RunPhase::Figures, "Overflow", "COMBAT.LOG"},
      {6, RunPhase::Report, "Overflow", "line 14 of quenfor.cfg"},
      {7, RunPhase::Rotation, "Out of memory", "capture"},
      {11, RunPhase::Figures, "Division by zero", "COMBAT.LOG"},
      {13, RunPhase::Configuration, "Type mismatch", "line 14 of quenfor.cfg"},
      {13, RunPhase::Tally, "Type mismatch", "COMBAT.LOG"},
      {14, RunPhase::Filtering, "Out of string space", "COMBAT.LOG"},
      {25, RunPhase::Filtering, "Device fault", "mudtemp"},
      {52, RunPhase::Filtering, "Bad file name or number", "capture"},
      {53, RunPhase::Filtering, "File not found", "COMBAT.LOG"},
      {55, RunPhase::Filtering, "File already open", "mudtemp"},
      {57, RunPhase::Filtering, "Device I/O error", "COMBAT.LOG or mudtemp"},
      {61, RunPhase::Filtering, "Disk full", "mudtemp"},
      {61, RunPhase::Report, "Disk full", "quenfor.dat"},
      {62, RunPhase::Configuration, "Input past end of file", "quenfor.cfg"},
      {64, RunPhase::Filtering, "Bad file name", "COMBAT.LOG"},
      {67, RunPhase::Report, "Too many files", "quenfor.dat"},
      {68, RunPhase::Filtering, "Device unavailable", "COMBAT.LOG"},
      {70, RunPhase::Report, "Permission denied", "quenfor.dat"},
      {71, RunPhase::Filtering, "Disk not ready", "COMBAT.LOG"},
      {72, RunPhase::Filtering, "Disk-media error", "COMBAT.LOG"},
      {75, RunPhase::Configuration, "Path/File access error", "quenfor.cfg"},
      {75, RunPhase::Filtering, "Path/File access error", "COMBAT.LOG or mudtemp"},
      {76, RunPhase::Filtering, "Path not found", "COMBAT.LOG"},
      {57, RunPhase::Rotation, "Device I/O error", "while COMBAT.LOG or capture.old was"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.number << " in phase " << static_cast<int>(c.phase));
    const RunState state = stateIn(c.phase);
    const std::string hint = analyzer::failureHint(state, c.number);
    EXPECT_NE(std::string::npos, hint.find(c.names)) << hint;
    // Something to act on follows the cause.
    EXPECT_NE(std::string::npos, hint.find(": ")) << hint;
    EXPECT_EQ(c.message, services::errorMessage(c.number));
    if (c.number != 53) {
      EXPECT_EQ(std::string(c.message) + ": " + hint, analyzer::failureWords(state, c.number));
    }
  }
}

TEST(ErrorHandlerTest, MissingFilesAreNamed) {
  EXPECT_EQ("Couldn't find configuration file: quenfor.cfg",
            analyzer::failureWords(stateIn(RunPhase::Configuration), 53));
  EXPECT_EQ("Couldn't find capture file: COMBAT.LOG", analyzer::failureWords(stateIn(RunPhase::Filtering), 53));
}

// The figures' failures say which of the counts made them.
TEST(ErrorHandlerTest, FigureFailuresTellTheCounts) {
  RunState state = stateIn(RunPhase::Figures);
  EXPECT_NE(std::string::npos,
            analyzer::failureHint(state, 6).find("no line of COMBAT.LOG holds one of the markers of quenfor.cfg: "));
  // The ignore texts are named where there are some.
  state.config.ignoreTexts = {"tells you,"};
  EXPECT_NE(std::string::npos, analyzer::failureHint(state, 6).find(
                                   "markers of quenfor.cfg (or each that does holds an Ignore lines holding: text): "));
  state.tally.misses = 4;
  EXPECT_NE(std::string::npos, analyzer::failureHint(state, 6).find("has miss lines but no hit or critical line"));
  state.tally.crits = 2;
  EXPECT_NE(std::string::npos, analyzer::failureHint(state, 11).find("critical hits but no ordinary hits"));
}

// A configuration line after the 14th that cannot be used is named by its
// number.
TEST(ErrorHandlerTest, UnusableConfigurationLinesAreNamed) {
  RunState state = stateIn(RunPhase::Configuration);
  state.configFault = {17, "nothing follows \"Hit marker:\"; write the text after it, or remove the line"};
  EXPECT_EQ("Illegal function call: quenfor.cfg line 17: nothing follows \"Hit marker:\"; write the text after it, "
            "or remove the line",
            analyzer::failureWords(state, analyzer::kUnusableLine));
}

// The hints of a run that named its capture wrong or found a file missing,
// in words and as the error screen lays them out at 80 and 40 columns:
// every command a hint recommends stands whole on one row (moved to a row of
// its own when the rest of the row cannot take it), and the lines given for
// standard error are the screen's lines unwrapped.
TEST(ErrorHandlerTest, HintsNameWhatToDoAndKeepCommandsOnOneRow) {
  struct Case {
    std::string name;
    int16_t number;
    RunPhase phase;
    std::string typedName;  // as typed; the capture's name is it upper-cased
    std::string hint;       // the hint holds this
    std::string command;    // a command of it that must stand on one row
  };
  const std::string sample = analyzer::samplePath();
  const Case cases[] = {
      // The capture is shown by the name the program read, quoted for a
      // shell where it must be, so that the command can be run as copied.
      {"no markers found (error 6)", 6, RunPhase::Figures, "telix.cap", "cat -v telix.cap", "Line ends: LF"},
      {"no markers found in a capture the shell must quote", 6, RunPhase::Figures, "a&$(id).cap", "Line ends: LF",
       "cat -v 'a&$(id).cap'"},
      {"criticals without hits (error 11)", 11, RunPhase::Figures, "it's.log", "ordinary hit",
       "cat -v 'it'\\''s.log'"},
      {"short configuration (error 62)", 62, RunPhase::Configuration, "", "quenfor --help",
       "sed -i 's/\\r*$/\\r/' quenfor.cfg"},
      {"a long line (error 5)", 5, RunPhase::Filtering, "a-rather-long-capture-name.log", "LF-only",
       "Line ends: LF"},
      {"a long line of quenfor.cfg (error 5)", 5, RunPhase::Configuration, "", "LF-only",
       "sed -i 's/\\r*$/\\r/' quenfor.cfg"},
      {"no configuration", 53, RunPhase::Configuration, "", "Copy the sample", "cp " + sample + " quenfor.cfg"},
      {"no capture", 53, RunPhase::Filtering, "combat.log", "Record a session", "script -q -f -a combat.log"},
      {"a capture name the shell must quote", 53, RunPhase::Filtering, "it's.log", "script -a",
       "script -q -f -a 'it'\\''s.log'"},
      {"an option that does not exist", 53, RunPhase::Filtering, "-x", "-x is not an option", "quenfor --help"},
      {"an option after the name (error 64)", 64, RunPhase::Filtering, "telix.cap -j", "must come before",
       "quenfor -j telix.cap"},
      // An option given after another is one of quenfor's all the same.
      {"a second option (quenfor -n -t)", 53, RunPhase::Filtering, "-t", "-t cannot follow another option",
       "quenfor --help"},
      {"a second option in another case", 53, RunPhase::Filtering, "--Targets", "--Targets cannot follow",
       "quenfor --help"},
      // The options that are the whole command line are not moved before
      // the name, which would give the same command again.
      {"a name after --history (error 64)", 64, RunPhase::Filtering, "--history telix.cap",
       "--history takes no capture name", "quenfor --history"},
      {"a name after -h (error 64)", 64, RunPhase::Filtering, "-H x", "-H takes no capture name", "quenfor -H"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunState state;
    state.phase = c.phase;
    state.typedCaptureName = c.typedName;
    state.captureName = c.typedName;
    for (char& ch : state.captureName)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    const std::string hint =
        c.number == 53 ? analyzer::notFoundHint(state) : analyzer::failureHint(state, c.number);
    EXPECT_NE(std::string::npos, hint.find(c.hint)) << hint;
    EXPECT_NE(std::string::npos, hint.find(c.command)) << hint;
    for (int width : {80, 40}) {
      SCOPED_TRACE(width);
      services::ConsoleState console = services::makeConsole(width, 25, 1, 1);
      console.outputIsConsole = true;
      const std::string copy = analyzer::printFailure(console, state, c.number);
      std::string rows;
      int commandRows = 0;
      for (int row = 1; row <= 25; ++row) {
        const std::string text = services::rowText(console, row);
        rows += text + "\n";
        if (text.find(c.command) != std::string::npos) ++commandRows;
      }
      // A command wider than the screen wraps as any item does.
      if (c.command.size() <= static_cast<size_t>(width)) {
        EXPECT_EQ(1, commandRows) << rows;
      }
      EXPECT_NE(std::string::npos, copy.find(hint + "\n")) << copy;
      const std::string first = c.number == 53 ? "Couldn't find " : "Unrecoverable error # " + std::to_string(c.number) + "\n";
      EXPECT_EQ(0u, copy.find(first)) << copy;
      const std::string end = "\n\nHit any key to continue..\n";
      EXPECT_EQ(end, copy.substr(copy.size() - end.size()));
    }
  }
}

// A capture read by `Line ends: LF` already: the hints of no marker found
// and of a line too long do not send the player to add it, and no hint
// advises converting the capture in place (unsafe while a client writes it).
TEST(ErrorHandlerTest, HintsAdviseLineEndsLfUnlessGiven) {
  for (const bool given : {false, true}) {
    for (const int16_t number : {int16_t{5}, int16_t{6}}) {
      RunState state;
      state.phase = number == 5 ? RunPhase::Filtering : RunPhase::Figures;
      state.captureName = state.typedCaptureName = "CLIENT.LOG";
      state.config.lineEndsLf = given;
      const std::string hint = analyzer::failureHint(state, number);
      EXPECT_EQ(!given, hint.find("Line ends: LF") != std::string::npos) << hint;
      EXPECT_EQ(std::string::npos, hint.find("sed")) << hint;
    }
  }
}

// The manual and the README list every number a run can meet with its
// message, as the error screen shows it.
TEST(ErrorHandlerTest, ManualAndReadmeListEveryNumber) {
  auto source = [](const char* name) {
    std::ifstream in(std::string(QUENFOR_SOURCE_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string readme = source("README.md"), manual = source("quenfor.1");
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(manual.empty());
  for (int16_t number : {5, 6, 7, 11, 13, 14, 25, 52, 53, 55, 57, 61, 62, 64, 67, 68, 70, 71, 72, 75, 76}) {
    const std::string message(services::errorMessage(number));
    EXPECT_NE(std::string::npos, readme.find("| " + std::to_string(number) + " | " + message + " |")) << number;
    EXPECT_NE(std::string::npos, manual.find(".B " + std::to_string(number) + " " + message + "\n")) << number;
  }
}

}  // namespace
