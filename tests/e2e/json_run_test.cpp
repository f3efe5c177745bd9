// The real program with -j / --json: one JSON object and a line end on
// standard output, read back here by the tests' strict JSON reader, and
// compared with the report the same run wrote; a failure's object; nothing
// drawn, nothing rotated, no key waited for.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <map>
#include <optional>

#include "e2e/child_process.h"
#include "e2e/e2e_files.h"
#include "e2e/tmux_harness.h"
#include "json_tree.h"
#include "temp_dir.h"

namespace {

// A value of the object's top level as the tests compare it: a number
// (its text as written and its value) or a string (decoded to UTF-8).
struct JsonValue {
  bool isString = false;
  std::string text;
  double number = 0;
};
using JsonObject = std::map<std::string, JsonValue>;

// The numbers and strings at the top of the one object of the output
// (arrays, objects and nulls inside it are left out; json_tree.h reads them
// all); nullopt when the output is not exactly one JSON object and a line
// end.
std::optional<JsonObject> readJsonLine(const std::string& output) {
  if (output.empty() || output.back() != '\n' || output.find('\n') != output.size() - 1) return std::nullopt;
  const std::optional<JsonNode> tree = readJsonTree(std::string_view(output).substr(0, output.size() - 1));
  if (!tree || tree->type != JsonNode::Type::Object) return std::nullopt;
  JsonObject result;
  for (const auto& [key, node] : tree->members) {
    if (node.type == JsonNode::Type::String) result[key] = {true, node.text, 0};
    if (node.type == JsonNode::Type::Number) result[key] = {false, node.text, node.number};
  }
  return result;
}

// 3 hits, 1 critical, 2 misses, 163 damage, 8 lines; a hit of three digits
// that the configuration's Damage after: line reads whole.
const std::string kCapture =
    "The Great Hall stretches before you.\r\n"
    "\x1b[1;31mYou hit the goblin for 10 damage!\x1b[0m\r\n"
    "You slash the goblin for 105 damage!\r\n"
    "You CRITICALLY hit the goblin for 40 damage!\r\n"
    "Gandor says hello.\r\n"
    "You hit the goblin for 8 damage!\r\n"
    "You miss the goblin.\r\n"
    "The goblin dodges your attack.\r\n";
const std::string kExtensions =
    "\r\nExtension lines:\r\nHit marker: You slash\r\nMiss marker: dodges your attack\r\nDamage after: for \r\n";

// The value of the figure on a report line ("    Accuracy = 60.00 %"), as
// the report shows it; the overflow form's '%' dropped.
double reportFigure(const std::string& report, std::string_view label) {
  const size_t at = report.find(label);
  if (at == std::string::npos) return -1;
  std::string field = report.substr(at + label.size(), report.find('\r', at) - at - label.size());
  if (!field.empty() && field[0] == '%') field.erase(0, 1);
  return std::strtod(field.c_str(), nullptr);
}

class JsonRunTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    writeFile("quenfor.cfg", kConfig + kExtensions);
  }
};

TEST_F(JsonRunTest, FiguresAndCountsMatchTheReport) {
  writeFile("combat.log", kCapture);
  for (const char* option : {"-j", "--JSON"}) {
    SCOPED_TRACE(option);
    // -j writes no report: the report is a -n run's of the same capture.
    std::filesystem::remove(dir / "quenfor.dat");
    RunResult run = runQuenfor({option, "combat.log"}, dir, "");
    EXPECT_EQ(0, run.status);
    std::optional<JsonObject> json = readJsonLine(run.output);
    ASSERT_TRUE(json.has_value()) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "quenfor.dat"));
    ASSERT_EQ(0, runQuenfor({"-n", "combat.log"}, dir, "").status);
    const std::string report = readFile("quenfor.dat");
    ASSERT_EQ(0u, report.find("Kestrel's stats:")) << report;
    const std::pair<const char*, std::string_view> figures[] = {
        {"accuracy", "    Accuracy = "},      {"critPercent", "    Crit Pct = "},
        {"damagePerSwing", "Damage/Swing = "}, {"damagePerHit", "  Damage/Hit = "},
        {"damagePerRound", "Damage/Round = "},
    };
    for (const auto& [key, label] : figures) {
      ASSERT_EQ(1u, json->count(key)) << key;
      const JsonValue& value = json->at(key);
      EXPECT_FALSE(value.isString) << key;
      EXPECT_EQ(value.number, reportFigure(report, label)) << key;
      // Two decimals, as the report shows them.
      EXPECT_EQ(value.text.size() - 3, value.text.find('.')) << key << "=" << value.text;
    }
    const std::pair<const char*, double> counts[] = {{"lines", 8},  {"swings", 6},  {"hits", 3},
                                                     {"criticals", 1}, {"misses", 2}, {"damage", 163}};
    for (const auto& [key, want] : counts) {
      ASSERT_EQ(1u, json->count(key)) << key;
      EXPECT_EQ(want, json->at(key).number) << key;
    }
    // The capture's path as found on disk, not the name as typed.
    EXPECT_EQ("combat.log", json->at("capture").text);
    // The output's form is named first.
    EXPECT_EQ("1", json->at("version").text);
    EXPECT_EQ(0u, run.output.find("{\"version\": 1, "));
    EXPECT_EQ(13u, json->size());
    // Every damage text gave some line's damage: no notes.
    const std::optional<JsonNode> tree = readJsonTree(std::string_view(run.output).substr(0, run.output.size() - 1));
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(JsonNode::Type::Array, (*tree)["notes"].type);
    EXPECT_TRUE((*tree)["notes"].items.empty());
    // 4 of 3 ordinary hits: accuracy 66.67, a figure the report shows whole.
    EXPECT_EQ("66.67", json->at("accuracy").text);
    // Nothing rotated, the work file gone.
    EXPECT_EQ(kCapture, readFile("combat.log"));
    EXPECT_FALSE(std::filesystem::exists("capture.old"));
    EXPECT_FALSE(std::filesystem::exists("mudtemp"));
  }
}

// A figure too wide for the report's field is still a plain JSON number with
// two decimals (the report shows %100.00).
TEST_F(JsonRunTest, FigureTooWideForTheReportIsStillANumber) {
  writeFile("telix.cap", "You hit it for 5 damage!\r\nYou CRITICALLY hit it for 7 damage!\r\n");
  RunResult run = runQuenfor({"-j"}, dir, "");
  EXPECT_EQ(0, run.status);
  std::optional<JsonObject> json = readJsonLine(run.output);
  ASSERT_TRUE(json.has_value()) << run.output;
  EXPECT_EQ("100.00", json->at("accuracy").text);
  EXPECT_EQ("100.00", json->at("critPercent").text);
  ASSERT_EQ(0, runQuenfor({"-n"}, dir, "").status);
  EXPECT_NE(std::string::npos, readFile("quenfor.dat").find("Accuracy = %100.00 %"));
}

// Every number is valid JSON whatever its size: one hit of a damage at the
// single range's edges, tiny, subnormal or negative gives the exact damage
// in plain digits and figures of two decimals; a total beyond the range is
// error 6 as an object.
TEST_F(JsonRunTest, DamagesAtTheSingleRangesEdgesAreValidNumbers) {
  // One swing a round, so that the largest damage's figures stay singles.
  std::string config = kConfig;
  config.replace(config.rfind("3\r\n"), 3, "1\r\n");
  writeFile("quenfor.cfg", config + kExtensions);
  const char* damages[] = {"1E35", "-1E-35", "1E-40", "-1E-40", "1.4E-45", "1.17549435E-38", "3.4028234E38",
                           "-3.4028234E38", "16777217", "0.1"};
  for (const char* damage : damages) {
    SCOPED_TRACE(damage);
    writeFile("telix.cap", "You hit the goblin for " + std::string(damage) + " damage!\r\n");
    RunResult run = runQuenfor({"-j"}, dir, "");
    EXPECT_EQ(0, run.status);
    std::optional<JsonObject> json = readJsonLine(run.output);
    ASSERT_TRUE(json.has_value()) << run.output;
    // The exact value of the single the damage gives, by the C library's
    // exact decimal form of the double that holds it, trailing zeros taken
    // off.
    const float single = std::strtof(damage, nullptr);
    char exact[400];
    std::snprintf(exact, sizeof exact, "%.160f", static_cast<double>(single));
    std::string want = exact;
    want.erase(want.find_last_not_of('0') + 1);
    if (want.back() == '.') want.pop_back();
    EXPECT_EQ(want, json->at("damage").text);
    // The figures: numbers of two decimals, the damage's own value.
    for (const char* key : {"damagePerHit", "damagePerSwing", "damagePerRound"}) {
      const JsonValue& figure = json->at(key);
      EXPECT_EQ(figure.text.size() - 3, figure.text.find('.')) << key << "=" << figure.text;
      EXPECT_NEAR(single, figure.number, std::fabs(single) * 1e-15 + 0.005) << key;
    }
    EXPECT_EQ("100.00", json->at("accuracy").text);
  }
  // Two hits whose total lies beyond the single range: 6.
  writeFile("telix.cap", "You hit the goblin for 3.4028234E38 damage!\r\nYou hit the goblin for 2E31 damage!\r\n");
  RunResult run = runQuenfor({"-j"}, dir, "");
  EXPECT_EQ(1, run.status);
  std::optional<JsonObject> json = readJsonLine(run.output);
  ASSERT_TRUE(json.has_value()) << run.output;
  EXPECT_EQ(6, json->at("error").number);
}

TEST_F(JsonRunTest, FailuresAreAnObjectWithTheWords) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    bool config;
    std::string capture;
    int error;
    std::string message;  // the message begins so
  };
  const Case cases[] = {
      {"missing configuration", {"-j"}, false, kCapture, 53, "Couldn't find configuration file: quenfor.cfg"},
      {"missing capture", {"-j", "absent.cap"}, true, "", 53, "Couldn't find capture file: ABSENT.CAP"},
      {"no combat lines", {"-j"}, true, "room\r\n", 6, "Overflow: no line of telix.cap holds"},
      // The name in the words is escaped as JSON: a quote, a tab, a byte
      // that is no UTF-8.
      {"quote in the name", {"-j", "a\"b"}, true, kCapture, 64, "Bad file name: the name A\"B holds"},
      {"tab in the name", {"-j", "\tx"}, true, kCapture, 64, "Bad file name: the name \tX holds"},
      {"byte above 127", {"-j", "x\xff" "y|"}, true, kCapture, 64, "Bad file name: the name X\xc3\xbfY| holds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    if (c.config) writeFile(dir / "quenfor.cfg", kConfig);
    if (!c.capture.empty()) writeFile(dir / "telix.cap", c.capture);
    writeFile(dir / "quenfor.dat", "old report\r\n");
    // No key is given: the run must not wait for one.
    RunResult run = runQuenfor(c.arguments, dir, "");
    EXPECT_EQ(1, run.status);
    std::optional<JsonObject> json = readJsonLine(run.output);
    ASSERT_TRUE(json.has_value()) << run.output;
    EXPECT_EQ(3u, json->size());
    EXPECT_EQ("1", json->at("version").text);
    EXPECT_FALSE(json->at("error").isString);
    EXPECT_EQ(c.error, json->at("error").number);
    EXPECT_EQ(c.message, json->at("message").text.substr(0, c.message.size()));
    EXPECT_EQ("old report\r\n", readFile(dir / "quenfor.dat"));
    // -j made no work file, so it leaves none behind its failure.
    EXPECT_FALSE(std::filesystem::exists(dir / "mudtemp"));
  }
}

// -j reads only: while a run waits at its key in the same directory, it
// gives the figures, leaves that run's work file and report byte for byte
// as they are (it writes neither), and the run then rotates as usual.
TEST_F(JsonRunTest, GivesTheFiguresWhileARunWaitsAtItsKey) {
  writeFile("telix.cap", kCapture);
  ChildProcess first({}, dir);
  ASSERT_TRUE(first.readUntil("Hit any key to continue..")) << first.stdoutBytes;
  const std::string work = readFile(dir / "mudtemp");
  const std::string report = readFile(dir / "quenfor.dat");
  for (int poll = 0; poll < 3; ++poll) {
    RunResult run = runQuenfor({"-j"}, dir, "");
    EXPECT_EQ(0, run.status) << run.output;
    std::optional<JsonObject> json = readJsonLine(run.output);
    ASSERT_TRUE(json.has_value()) << run.output;
    EXPECT_EQ(0u, json->count("error")) << run.output;
    EXPECT_EQ(8, json->at("lines").number);
    EXPECT_EQ(163, json->at("damage").number);
    EXPECT_EQ(work, readFile(dir / "mudtemp"));
    EXPECT_EQ(report, readFile(dir / "quenfor.dat"));
  }
  first.writeInput("k");
  EXPECT_EQ(0, first.finish());
  EXPECT_EQ(kCapture, readFile(dir / "capture.old"));
  // The rotated capture: the work file's lines, then padding alone.
  const std::string rotated = readFile(dir / "telix.cap");
  EXPECT_EQ(work, rotated.substr(0, work.size()));
  EXPECT_EQ(std::string::npos, rotated.find_first_not_of(std::string("\0 \r\n", 4), work.size()));
  EXPECT_FALSE(std::filesystem::exists(dir / "mudtemp"));
}

// On a terminal, -j draws nothing: no banner, no progress row, the screen
// as the shell left it, with the object and the prompt below it.
TEST_F(JsonRunTest, DrawsNothingOnATerminal) {
  if (std::system("tmux -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  writeFile("telix.cap", kCapture);
  TmuxSession session({"sh", "-c", "echo before; exec \"$0\" -j", QUENFOR_BINARY}, dir);
  ASSERT_TRUE(session.waitForText("PROMPT$")) << session.screenText();
  EXPECT_EQ(0, session.waitForExit());
  const std::vector<std::string> rows = session.capturePane();
  EXPECT_EQ("before", rows[0]);
  EXPECT_EQ(0u, rows[1].find("{\"version\": 1, \"capture\": \"telix.cap\", \"lines\": 8,")) << session.screenText();
  EXPECT_EQ(std::string::npos, session.screenText().find("Quenfor v1.02"));
  EXPECT_TRUE(session.terminalWasRestored());
}

// The notes are "notes", an array of the lines the screen shows after the
// report; a damage text that no line held yet is no failure.
TEST_F(JsonRunTest, NotesAreAnArrayOfTheNoteLines) {
  writeFile("quenfor.cfg", kConfig + kExtensions + "Damage after: [\r\n");
  writeFile("telix.cap", kCapture + "You hit the goblin, dealing damage!\r\n");
  RunResult run = runQuenfor({"-j"}, dir, "");
  EXPECT_EQ(0, run.status);
  ASSERT_FALSE(run.output.empty());
  const std::optional<JsonNode> json = readJsonTree(std::string_view(run.output).substr(0, run.output.size() - 1));
  ASSERT_TRUE(json.has_value()) << run.output;
  const JsonNode& notes = (*json)["notes"];
  ASSERT_EQ(JsonNode::Type::Array, notes.type) << run.output;
  std::vector<std::string> texts;
  for (const JsonNode& note : notes.items) {
    ASSERT_EQ(JsonNode::Type::String, note.type);
    texts.push_back(note.text);
  }
  EXPECT_EQ((std::vector<std::string>{
                "Note: \"Damage after: [\" (quenfor.cfg line 20) gave no kept line's damage",
                "Note: 1 hit or critical line held no \"Damage after:\" text (damage 0)",
            }),
            texts);
  EXPECT_EQ(4, (*json)["hits"].number);
}

// An output the host refuses (a full disk) ends -j, --help and --version
// with status 1: a script must not take an object that went nowhere for
// one that was given.
TEST_F(JsonRunTest, OutputThatCannotBeWrittenIsAFailure) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "there is no /dev/full to write to here";
  writeFile("telix.cap", kCapture);
  for (const std::string option : {"-j", "--help", "--version"}) {
    SCOPED_TRACE(option);
    const std::string command = std::string("'") + QUENFOR_BINARY + "' " + option + " < /dev/null > /dev/full 2> /dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(1, WEXITSTATUS(status));
  }
}

// A standard output whose description another made non-blocking, full when
// -j writes its object (a reader that is slow to start): the object waits
// for room and arrives whole, with status 0, instead of being dropped at
// the first EAGAIN; and a SIGTERM while it waits ends the run at once (143),
// as one does while any output is full. The test reads nothing until the
// run has had two seconds to end; a run that ends before, ended without
// its object.
TEST_F(JsonRunTest, ObjectWaitsForAFullNonBlockingOutput) {
  writeFile("telix.cap", kCapture);
  for (const bool terminated : {false, true}) {
    SCOPED_TRACE(terminated ? "SIGTERM while it waits" : "read at last");
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    ASSERT_EQ(0, fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK));
    const std::string filler(4096, 'x');
    size_t filled = 0;
    for (ssize_t put; (put = write(ends[1], filler.data(), filler.size())) > 0;) filled += static_cast<size_t>(put);
    ASSERT_EQ(EAGAIN, errno);
    const pid_t pid = fork();
    ASSERT_LE(0, pid);
    if (pid == 0) {
      dup2(ends[1], STDOUT_FILENO);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDERR_FILENO);
      close(ends[0]);
      execl(QUENFOR_BINARY, QUENFOR_BINARY, "-j", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ends[1]);
    int status = 0;
    pid_t ended = 0;
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
         ended == 0 && std::chrono::steady_clock::now() < deadline;)
      if ((ended = waitpid(pid, &status, WNOHANG)) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(0, ended) << "the run ended while its output was full";
    if (terminated && ended == 0) {
      kill(pid, SIGTERM);
      // Nothing is read: only the signal can end the run.
      for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
           ended == 0 && std::chrono::steady_clock::now() < deadline;)
        if ((ended = waitpid(pid, &status, WNOHANG)) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(pid, ended) << "the run went on waiting after SIGTERM";
    }
    std::string read;
    char block[4096];
    for (ssize_t got; (got = ::read(ends[0], block, sizeof block)) > 0;) read.append(block, static_cast<size_t>(got));
    close(ends[0]);
    if (ended == 0) {
      ASSERT_EQ(pid, waitpid(pid, &status, 0));
    }
    if (terminated) {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(128 + SIGTERM, WEXITSTATUS(status));
      continue;
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    ASSERT_LE(filled, read.size());
    const std::string object = read.substr(filled);
    EXPECT_EQ(0u, object.find("{\"version\": 1")) << object;
    EXPECT_EQ("}\n", object.substr(object.size() < 2 ? 0 : object.size() - 2)) << object;
  }
}

}  // namespace
