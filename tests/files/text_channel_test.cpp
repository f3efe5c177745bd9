#include "files/text_channel.h"

#include <gtest/gtest.h>

#include "failure_of.h"
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "host/failure.h"
#include "temp_dir.h"

namespace {

using namespace std::literals;
using services::ChannelMode;
using services::LineEnds;

// A scratch directory whose channels are all closed again after each test.
class TextChannelTest : public TempDirTest {
 protected:
  void TearDown() override {
    try {
      services::closeAllChannels();
    } catch (const services::Failure&) {
    }
    TempDirTest::TearDown();
  }
};

// Every line of `name`, asking atEndOfFile before each line.
std::vector<std::string> readAllLines(const std::string& name, LineEnds ends = LineEnds::CrLf) {
  services::openChannel(1, name, ChannelMode::Read, {}, ends);
  std::vector<std::string> lines;
  while (!services::atEndOfFile(1)) lines.push_back(services::readLine(1));
  EXPECT_EQ(62, failureOf([] { services::readLine(1); }));
  services::closeChannel(1);
  return lines;
}

// The reading rules taken literally, one byte at a time, to compare against.
std::vector<std::string> referenceLines(std::string_view bytes) {
  size_t end = bytes.find('\x1a');
  if (end != std::string_view::npos) bytes = bytes.substr(0, end);
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    std::string line;
    bool afterLf = false;
    while (at < bytes.size()) {
      char c = bytes[at++];
      if (c == '\r' && !afterLf) {
        if (at < bytes.size() && bytes[at] == '\n') ++at;
        break;
      }
      if (c != '\0') line += c;
      afterLf = c == '\n';
    }
    lines.push_back(line);
  }
  return lines;
}

// Lines of 'p' that fill exactly `count` bytes (count >= 2), CR LF each.
std::string paddingOf(size_t count) {
  std::string pad;
  while (count - pad.size() > 30002 + 2) pad += std::string(30000, 'p') + "\r\n";
  pad += std::string(count - pad.size() - 2, 'p') + "\r\n";
  return pad;
}

// The failure numbers of the reading modes are those of a file read, of
// every other mode those of a file written.
TEST(TextChannelModeTest, ReadingModesReadTheFileTheOthersWriteIt) {
  using services::FileUse;
  EXPECT_EQ(FileUse::Reading, services::fileUseOf(ChannelMode::Read));
  EXPECT_EQ(FileUse::Reading, services::fileUseOf(ChannelMode::ReadFinished));
  EXPECT_EQ(FileUse::Writing, services::fileUseOf(ChannelMode::Write));
  EXPECT_EQ(FileUse::Writing, services::fileUseOf(ChannelMode::WriteOwn));
  EXPECT_EQ(FileUse::Writing, services::fileUseOf(ChannelMode::Discard));
}

TEST_F(TextChannelTest, ReadingRules) {
  struct Case {
    std::string_view bytes;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {}},
      {"x\r\ny", {"x", "y"}},
      {"x\ry\r\n", {"x", "y"}},
      {"x\r\r\ny\r\n", {"x", "", "y"}},
      {"x\ny\n", {"x\ny\n"}},
      {"x\n\ry\r\n", {"x\n\ry"}},
      {"x\n\n\n\ry\r", {"x\n\n\n\ry"}},
      {"x\n\r\ry", {"x\n\r", "y"}},
      {"\n\r", {"\n\r"}},
      {"x\0y\r\n"sv, {"xy"}},
      {"x\r\n\0\0"sv, {"x", ""}},
      {"\0"sv, {""}},
      {"x\r\n\x1ay\r\n", {"x"}},
      {"x\x1ay", {"x"}},
      {"\x1a" "abc", {}},
      {"x\r\x1a\n", {"x"}},
      {"x\r", {"x"}},
      {"\r\n", {""}},
      {" \tx \t\r\n", {" \tx \t"}},
      {"\xff\x80\x1b[0m\r\n", {"\xff\x80\x1b[0m"}},
  };
  for (const Case& c : cases) {
    writeFile("in", c.bytes);
    EXPECT_EQ(c.want, readAllLines("in")) << "bytes=" << testing::PrintToString(std::string(c.bytes));
  }
}

TEST_F(TextChannelTest, AtEndOfFileBeforeAndAfterLastLine) {
  writeFile("in", "x\r\ny");
  services::openChannel(1, "in", ChannelMode::Read);
  EXPECT_FALSE(services::atEndOfFile(1));
  EXPECT_EQ("x", services::readLine(1));
  EXPECT_FALSE(services::atEndOfFile(1));
  EXPECT_EQ("y", services::readLine(1));
  EXPECT_TRUE(services::atEndOfFile(1));
  EXPECT_TRUE(services::atEndOfFile(1));
  EXPECT_EQ(62, failureOf([] { services::readLine(1); }));
}

TEST_F(TextChannelTest, RulesHoldAcrossBlockBoundary) {
  // Each tail is placed so that its first byte is the last of the first block.
  struct Case {
    std::string_view tail;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"\r\ny\r\n", {"", "y"}},   {"\rny\r\n", {"", "ny"}}, {"\n\ry\r\n", {"\n\ry"}},
      {"\n\r\ry", {"\n\r", "y"}}, {"x\x1ay", {"x"}},         {"\r\x1a\n", {""}},
      {"\0x\r\n"sv, {"x"}},       {"xy\r\n", {"xy"}},
  };
  for (const Case& c : cases) {
    std::string pad = paddingOf(services::kChannelBlockBytes - 1 - 5);
    std::string bytes = pad + "abcde" + std::string(c.tail);
    writeFile("in", bytes);
    std::vector<std::string> lines = readAllLines("in");
    std::vector<std::string> want = referenceLines(pad);
    ASSERT_EQ(want.size() + c.want.size(), lines.size());
    std::vector<std::string> tail(lines.begin() + static_cast<ptrdiff_t>(want.size()), lines.end());
    tail.front() = tail.front().substr(5);
    EXPECT_EQ("abcde", lines[want.size()].substr(0, 5));
    EXPECT_EQ(c.want, tail) << "tail=" << testing::PrintToString(std::string(c.tail));
  }
}

TEST_F(TextChannelTest, MatchesByteByByteRulesOnRandomFiles) {
  std::mt19937 random(12345);
  const char alphabet[] = {'a', 'b', ' ', '\r', '\n', '\0'};
  for (int file = 0; file < 12; ++file) {
    std::string bytes(3 * services::kChannelBlockBytes + random() % 1000, 'a');
    for (char& c : bytes) c = alphabet[random() % (random() % 2 ? 6 : 2)];
    if (file % 4 == 3) bytes[bytes.size() - 1 - random() % 100000] = '\x1a';
    writeFile("in", bytes);
    EXPECT_EQ(referenceLines(bytes), readAllLines("in")) << "file " << file;
  }
}

TEST_F(TextChannelTest, NulRunsOfEveryLengthAreDroppedAsSingleNuls) {
  // Runs of NULs, as a recorder writing at its own position leaves behind
  // a gap, between every kind of byte before and after them, some of them
  // longer than a block and ending in the next one.
  const size_t lengths[] = {1, 2, 31, 32, 33, 63, 64, 65, 1000, services::kChannelBlockBytes - 3,
                            3 * services::kChannelBlockBytes + 7};
  const std::string_view befores[] = {"", "a", "a\r", "a\n", "a\r\n"};
  const std::string_view afters[] = {"", "x\r\n", "\r\n", "\ny\r\n", "\x1az\r\n", "\r"};
  for (size_t length : lengths)
    for (std::string_view before : befores)
      for (std::string_view after : afters) {
        const std::string bytes = std::string(before) + std::string(length, '\0') + std::string(after) + "end\r\n";
        writeFile("in", bytes);
        EXPECT_EQ(referenceLines(bytes), readAllLines("in"))
            << "run of " << length << " after " << testing::PrintToString(std::string(before)) << " before "
            << testing::PrintToString(std::string(after));
      }
}

// Every line of `name` the way the passes read: whole lines a batch at a
// time, readLine for the rest; the batch size cycles through 1..7 and 512.
std::vector<std::string> readAllLinesInBatches(const std::string& name, LineEnds ends = LineEnds::CrLf) {
  services::openChannel(1, name, ChannelMode::Read, {}, ends);
  std::vector<std::string> lines;
  std::string_view batch[512];
  for (size_t round = 0;; ++round) {
    const size_t size = round % 8 == 7 ? 512 : round % 8 + 1;
    if (size_t count = services::takeWholeLines(1, std::span(batch, size)); count > 0) {
      lines.insert(lines.end(), batch, batch + count);
      continue;
    }
    if (services::atEndOfFile(1)) break;
    lines.push_back(services::readLine(1));
  }
  EXPECT_EQ(0u, services::takeWholeLines(1, batch));
  services::closeChannel(1);
  return lines;
}

TEST_F(TextChannelTest, WholeLinesAgreeWithReadLine) {
  // Mostly plain CR LF lines, of every length around the 64-byte scan,
  // with bare CRs and LFs, NULs and a Ctrl-Z now and then; the block
  // boundaries fall anywhere in them.
  std::mt19937 random(777);
  for (int file = 0; file < 16; ++file) {
    std::string bytes;
    while (bytes.size() < 3 * services::kChannelBlockBytes) {
      bytes += std::string(random() % (file % 2 ? 140 : 40), static_cast<char>('a' + random() % 26));
      const uint32_t kind = random() % 100;
      bytes += kind < 80 ? "\r\n" : kind < 86 ? "\r" : kind < 92 ? "\n" : kind < 96 ? "\n\r"s : "\0"s;
    }
    if (file % 4 == 3) bytes[bytes.size() - 1 - random() % 100000] = '\x1a';
    writeFile("in", bytes);
    EXPECT_EQ(referenceLines(bytes), readAllLinesInBatches("in")) << "file " << file;
  }
  // The tails of the block-boundary cases, and CR as a block's last byte.
  for (std::string_view tail : {"\r\ny\r\n"sv, "\rny\r\n"sv, "\n\ry\r\n"sv, "x\x1ay"sv, "\0x\r\n"sv}) {
    std::string bytes = paddingOf(services::kChannelBlockBytes - 1 - 5) + "abcde" + std::string(tail);
    writeFile("in", bytes);
    EXPECT_EQ(referenceLines(bytes), readAllLinesInBatches("in")) << testing::PrintToString(std::string(tail));
  }
  // Runs of empty and one-byte lines: many line ends in one 64-byte scan.
  std::string many;
  for (int i = 0; i < 3000; ++i) many += i % 7 == 0 ? "x\r\n" : i % 5 == 0 ? "\r" : "\r\n";
  writeFile("in", many);
  EXPECT_EQ(referenceLines(many), readAllLinesInBatches("in"));
}

// Whole lines are taken up to the longest; a longer one is left to
// readLine, which fails on it: `name` holds a short line, one of the
// longest, one a byte longer and another, read by the form `ends`.
void expectLongestTakenAndLongerLeft(const std::string& name, LineEnds ends) {
  services::openChannel(1, name, ChannelMode::Read, {}, ends);
  std::string_view batch[4];
  EXPECT_EQ(0u, services::takeWholeLines(1, batch));  // nothing read yet
  ASSERT_FALSE(services::atEndOfFile(1));
  ASSERT_EQ(2u, services::takeWholeLines(1, batch));
  EXPECT_EQ(std::string(services::kLongestLine, 'a'), batch[1]);
  EXPECT_EQ(0u, services::takeWholeLines(1, batch));
  EXPECT_EQ(5, failureOf([] { services::readLine(1); }));
  services::closeChannel(1);
}

TEST_F(TextChannelTest, LongestLine) {
  std::string longest(services::kLongestLine, 'a');
  writeFile("in", longest + "\r\n" + longest + "\n\r\n");
  services::openChannel(1, "in", ChannelMode::Read);
  EXPECT_EQ(longest, services::readLine(1));
  EXPECT_EQ(5, failureOf([] { services::readLine(1); }));  // the LF is the 32767th byte
  services::closeChannel(1);

  // One byte too many, in the middle of a run and across a block boundary.
  for (size_t start : {size_t{0}, services::kChannelBlockBytes - 100}) {
    std::string pad = start == 0 ? "" : paddingOf(start);
    writeFile("in", pad + std::string(services::kLongestLine + 1, 'b') + "\r\n");
    services::openChannel(1, "in", ChannelMode::Read);
    for (size_t i = 0; i < referenceLines(pad).size(); ++i) services::readLine(1);
    EXPECT_EQ(5, failureOf([] { services::readLine(1); })) << "start=" << start;
    services::closeChannel(1);
  }

  writeFile("in", "a\r\n" + longest + "\r\n" + longest + "b\r\nc\r\n");
  expectLongestTakenAndLongerLeft("in", LineEnds::CrLf);
}

TEST_F(TextChannelTest, OpenChecksInOrder) {
  writeFile("there", "x\r\n");
  writeFile("my session.log", "x\r\n");
  services::openChannel(1, "there", ChannelMode::Read);
  struct Case {
    int16_t number;
    std::string_view name;
    ChannelMode mode;
    int16_t want;
  };
  const Case cases[] = {
      {0, "", ChannelMode::Read, 52},          {1, "", ChannelMode::Write, 52},
      {0, "a*b", ChannelMode::Read, 64},       {1, "a?", ChannelMode::Read, 64},
      {0, "my session.log", ChannelMode::Read, 64}, {2, "new file", ChannelMode::Write, 64},
      {0, "there", ChannelMode::Read, 52},     {256, "there", ChannelMode::Read, 52},
      {-1, "there", ChannelMode::Write, 52},   {1, "missing", ChannelMode::Read, 55},
      {1, "there", ChannelMode::Write, 55},    {2, "there", ChannelMode::Write, 55},
      {2, "missing", ChannelMode::Read, 53},   {2, "there", ChannelMode::WriteOwn, 55},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.want, failureOf([&] { services::openChannel(c.number, c.name, c.mode); }))
        << "number=" << c.number << " name=" << c.name;
  EXPECT_FALSE(std::filesystem::exists("new file"));
  for (char bad : " \"+,:;<=>[]|\x01\x1f"sv)
    EXPECT_EQ(64, failureOf([&] { services::openChannel(300, "a"s + bad, ChannelMode::Read); })) << bad;
  // Channel 255 is valid, and '\' and '/' are not forbidden.
  EXPECT_EQ(std::nullopt, failureOf([] { services::openChannel(255, ".\\there", ChannelMode::Read); }));
}

TEST_F(TextChannelTest, SameFileForWriteByAnySpelling) {
  std::filesystem::create_directory("sub");
  writeFile("mudtemp", "x\r\n");
  services::openChannel(1, "mudtemp", ChannelMode::Read);
  for (std::string_view name : {"mudtemp", "MUDTEMP", "./mudtemp", "sub/../mudtemp", ".\\MudTemp"}) {
    EXPECT_EQ(55, failureOf([&] { services::openChannel(2, name, ChannelMode::Write); })) << name;
    EXPECT_EQ(55, failureOf([&] { services::openChannel(2, name, ChannelMode::WriteOwn); })) << name;
  }
  // Reading a file that is open already is allowed.
  EXPECT_EQ(std::nullopt, failureOf([] { services::openChannel(2, "MUDTEMP", ChannelMode::Read); }));
  EXPECT_EQ("x", services::readLine(2));
  services::closeAllChannels();

  // A file gone from the disk is still recognised by its path.
  services::openChannel(1, "new", ChannelMode::Write);
  std::filesystem::remove("new");
  EXPECT_EQ(55, failureOf([] { services::openChannel(2, "./sub/../new", ChannelMode::Write); }));
}

TEST_F(TextChannelTest, HostFailures) {
  std::filesystem::create_directory("dir");
  writeFile("plain", "x");
  std::filesystem::create_symlink("loop", "loop");
  struct Case {
    std::string name;
    ChannelMode mode;
    int16_t want;
  };
  const Case cases[] = {
      {"missing", ChannelMode::Read, 53},     {"nodir/file", ChannelMode::Read, 76},
      {"nodir/file", ChannelMode::Write, 76}, {"nodir\\file", ChannelMode::WriteOwn, 76},
      {"plain/file", ChannelMode::Read, 76},  {"plain/file", ChannelMode::Write, 76},
      {"dir", ChannelMode::Read, 75},         {"dir", ChannelMode::Write, 75},
      {"DIR", ChannelMode::WriteOwn, 75},
      // Failures without a number of their own: a name too long, a loop.
      {std::string(300, 'n'), ChannelMode::Read, 53}, {std::string(300, 'n'), ChannelMode::Write, 67},
      {"loop", ChannelMode::Read, 53},                {"loop", ChannelMode::Write, 67},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, failureOf([&] { services::openChannel(3, c.name, c.mode); })) << c.name;
    // A failed open leaves the number free.
    EXPECT_EQ(52, failureOf([] { services::atEndOfFile(3); })) << c.name;
  }
  EXPECT_EQ(std::nullopt, failureOf([] { services::openChannel(3, "plain", ChannelMode::Read); }));
}

TEST_F(TextChannelTest, RefusedAccess) {
  if (geteuid() == 0) GTEST_SKIP() << "root is never refused";
  writeFile("locked", "x");
  chmod("locked", 0444);
  std::filesystem::create_directory("closed");
  chmod("closed", 0555);
  EXPECT_EQ(75, failureOf([] { services::openChannel(1, "locked", ChannelMode::Write); }));
  EXPECT_EQ(75, failureOf([] { services::openChannel(1, "closed/new", ChannelMode::Write); }));
  chmod("locked", 0);
  EXPECT_EQ(75, failureOf([] { services::openChannel(1, "locked", ChannelMode::Read); }));
  chmod("closed", 0755);
}

TEST_F(TextChannelTest, DiskFullFreesTheChannel) {
  // At close: the waiting bytes meet a full disk.
  services::openChannel(1, "/dev/full", ChannelMode::Write);
  services::writeLine(1, "x");
  EXPECT_EQ(61, failureOf([] { services::closeChannel(1); }));
  EXPECT_EQ(52, failureOf([] { services::writeText(1, "y"); }));

  // When a full block goes to the file.
  services::openChannel(1, "/dev/full", ChannelMode::Write);
  services::writeText(1, std::string(services::kChannelBlockBytes - 1, 'a'));
  EXPECT_EQ(61, failureOf([] { services::writeText(1, "bc"); }));
  EXPECT_EQ(52, failureOf([] { services::writeText(1, "y"); }));
  EXPECT_EQ(std::nullopt, failureOf([] { services::openChannel(1, "ok", ChannelMode::Write); }));
}

TEST_F(TextChannelTest, CloseAllClosesEveryChannelAndRaisesFirstFailure) {
  services::openChannel(1, "a", ChannelMode::Write);
  services::openChannel(2, "/dev/full", ChannelMode::Write);
  services::openChannel(3, "b", ChannelMode::Write);
  for (int16_t n : {1, 2, 3}) services::writeLine(n, "line");
  EXPECT_EQ(61, failureOf([] { services::closeAllChannels(); }));
  EXPECT_EQ("line\r\n", readFile("a"));
  EXPECT_EQ("line\r\n", readFile("b"));
  for (int16_t n : {1, 2, 3}) EXPECT_EQ(52, failureOf([&] { services::writeText(n, ""); })) << n;
}

// Lines of every length a line is moved in pieces for, each byte telling
// its place, so that a piece moved to or from the wrong place shows.
TEST_F(TextChannelTest, WriteLineKeepsLinesOfEveryShortLength) {
  services::openChannel(1, "out", ChannelMode::Write);
  std::string expected;
  for (size_t length = 0; length <= 100; ++length) {
    std::string line;
    for (size_t i = 0; i < length; ++i) line += static_cast<char>('!' + (i * 7 + length) % 90);
    services::writeLine(1, line);
    expected += line + "\r\n";
  }
  services::closeChannel(1);
  EXPECT_EQ(expected, readFile("out"));
}

// Lines put straight into the block (putLine) where they fit, and through
// writeLine where they do not, give the file that writeLine alone gives:
// lines of random lengths, short and up to half a block, so that the block
// fills at every kind of place (a line and its CR LF ending one byte before
// the block's end, exactly at it, across it).
TEST_F(TextChannelTest, LinesPutInTheBlockAreWhatWriteLineWrites) {
  std::mt19937 random(4242);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> lines;
    size_t total = 0;
    while (total < 3 * services::kChannelBlockBytes) {
      const size_t length = random() % 4 == 0 ? random() % 40000 : random() % 120;
      std::string line(length, ' ');
      for (char& c : line) c = static_cast<char>('!' + random() % 90);
      total += length + 2;
      lines.push_back(std::move(line));
    }
    // The first lines fill the block to 1, 2 or 3 bytes before its end, so
    // that the next short line meets the end at each of those places.
    const size_t slack = 1 + static_cast<size_t>(round % 3);
    lines.insert(lines.begin(), std::string(services::kChannelBlockBytes - slack - 2, 'a'));
    lines.insert(lines.begin() + 1, std::string(static_cast<size_t>(round % 4), 'b'));

    services::openChannel(1, "by_write_line", ChannelMode::Write);
    services::openChannel(2, "put", ChannelMode::Write);
    std::string expected;
    services::LineRoom room = services::lineRoom(2);
    size_t putCount = 0;
    for (const std::string& line : lines) {
      services::writeLine(1, line);
      expected += line + "\r\n";
      if (services::putLine(room, line)) {
        ++putCount;
        continue;
      }
      services::keepLineRoom(2, room);
      services::writeLine(2, line);
      room = services::lineRoom(2);
    }
    services::keepLineRoom(2, room);
    services::closeChannel(1);
    services::closeChannel(2);
    EXPECT_EQ(expected, readFile("by_write_line"));
    EXPECT_EQ(expected, readFile("put"));
    EXPECT_GT(putCount, lines.size() / 2);
  }
}

// A line that fits the block only exactly is not put: the full block goes
// to the host at once, through writeLine. So a write that fails fails where
// writeLine fails, and the lines put before it are lost with the block, as
// writeLine's are.
TEST_F(TextChannelTest, APutLineLeavesAFullBlockToWriteLine) {
  services::openChannel(1, "/dev/full", ChannelMode::Write);
  services::LineRoom room = services::lineRoom(1);
  EXPECT_TRUE(services::putLine(room, std::string(services::kChannelBlockBytes - 5, 'x')));
  EXPECT_TRUE(services::putLine(room, ""));    // 2 bytes, 1 to spare
  EXPECT_FALSE(services::putLine(room, ""));   // would fill the block
  EXPECT_FALSE(services::putLine(room, "y"));  // would cross its end
  services::keepLineRoom(1, room);
  EXPECT_EQ(61, failureOf([] { services::writeLine(1, ""); }));
  EXPECT_EQ(52, failureOf([] { services::lineRoom(1); }));  // the full disk freed the channel

  // What was put waits in the block and goes out at the close.
  services::openChannel(1, "out", ChannelMode::Write);
  services::writeText(1, "a");
  room = services::lineRoom(1);
  EXPECT_TRUE(services::putLine(room, "bc"));
  services::keepLineRoom(1, room);
  services::writeLine(1, "d");
  services::closeChannel(1);
  EXPECT_EQ("abc\r\nd\r\n", readFile("out"));

  // The channel must be open for writing, as for writeLine.
  EXPECT_EQ(52, failureOf([] { services::lineRoom(1); }));
  writeFile("r", "x");
  services::openChannel(2, "r", ChannelMode::Read);
  EXPECT_EQ(52, failureOf([] { services::lineRoom(2); }));
}

TEST_F(TextChannelTest, WriteThenReadBack) {
  writeFile("out", "old content that must go");
  services::openChannel(1, "out", ChannelMode::Write);
  services::writeText(1, "Bob");
  services::writeLine(1, "'s stats:");
  services::writeLine(1, "");
  services::writeLine(1, "a\0b\x1a"sv);
  std::string big(services::kChannelBlockBytes + 10, 'z');
  services::writeLine(1, big);
  services::closeChannel(1);
  EXPECT_EQ("Bob's stats:\r\n\r\na\0b\x1a\r\n"s + big + "\r\n", readFile("out"));
  EXPECT_EQ((std::vector<std::string>{"Bob's stats:", "", "ab"}), readAllLines("out"));

  // Opened for Write and closed at once: present and empty.
  services::openChannel(1, "out", ChannelMode::Write);
  services::closeChannel(1);
  EXPECT_TRUE(std::filesystem::exists("out"));
  EXPECT_EQ("", readFile("out"));
}

// What a write channel tells it wrote is the file's identity, length and
// checksum as the file reads back, for files of no block, part of one,
// exactly one and several blocks, written in pieces of any length.
TEST_F(TextChannelTest, WrittenContentIsWhatTheFileHolds) {
  std::mt19937 random(7);
  for (size_t size : {size_t{0}, size_t{1}, services::kChannelBlockBytes - 1, services::kChannelBlockBytes,
                      services::kChannelBlockBytes + 1, 3 * services::kChannelBlockBytes + 7}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    services::openChannel(2, "mudtemp", ChannelMode::WriteOwn);
    for (size_t at = 0; at < size;) {
      const size_t piece = std::min<size_t>(size - at, random() % 300);
      services::writeText(2, std::string_view(bytes).substr(at, piece));
      at += piece;
    }
    services::WrittenContent written;
    services::closeChannel(2, &written);
    struct stat info;
    ASSERT_EQ(0, ::stat("mudtemp", &info));
    EXPECT_TRUE(services::identityOf(info) == written.file);
    EXPECT_EQ(static_cast<int64_t>(size), written.length);
    EXPECT_EQ(services::checksumOf(readFile("mudtemp")), written.checksum);
  }
}

TEST_F(TextChannelTest, OwnFileReplacesALinkOfItsName) {
  writeFile("outside", "precious\r\n");
  std::filesystem::create_symlink("outside", "mudtemp");
  services::openChannel(2, "mudtemp", ChannelMode::WriteOwn);
  services::writeLine(2, "kept");
  services::closeChannel(2);
  EXPECT_EQ("precious\r\n", readFile("outside"));
  EXPECT_FALSE(std::filesystem::is_symlink("mudtemp"));
  EXPECT_EQ("kept\r\n", readFile("mudtemp"));
}

// A discarding channel is written as any write channel, whole blocks and
// lines put in its room among them, and reaches no file: a file of its name
// stays as it is, none is made, and its number is free after the close.
TEST_F(TextChannelTest, DiscardWritesNoFile) {
  writeFile("mudtemp", "another run's work\r\n");
  services::openChannel(2, "mudtemp", ChannelMode::Discard);
  services::openChannel(3, "quenfor.dat", ChannelMode::Discard);
  for (int i = 0; i < 20000; ++i) services::writeLine(2, "You hit the goblin for 10 damage!");
  services::LineRoom room = services::lineRoom(3);
  EXPECT_TRUE(services::putLine(room, "kept"));
  services::keepLineRoom(3, room);
  services::closeChannel(2);
  services::closeChannel(3);
  EXPECT_EQ("another run's work\r\n", readFile("mudtemp"));
  EXPECT_FALSE(std::filesystem::exists("quenfor.dat"));
  services::openChannel(2, "w", ChannelMode::Write);
  services::closeChannel(2);
  EXPECT_EQ(64, failureOf([] { services::openChannel(4, "a b", ChannelMode::Discard); }));
}

TEST_F(TextChannelTest, WrongChannelUse) {
  for (int16_t n : {0, 7, 256}) {
    EXPECT_EQ(std::nullopt, failureOf([&] { services::closeChannel(n); }));
    EXPECT_EQ(52, failureOf([&] { services::atEndOfFile(n); }));
    EXPECT_EQ(52, failureOf([&] { services::readLine(n); }));
    EXPECT_EQ(52, failureOf([&] { services::writeLine(n, "x"); }));
  }
  services::openChannel(1, "w", ChannelMode::Write);
  EXPECT_EQ(52, failureOf([] { services::readLine(1); }));
  writeFile("r", "x");
  services::openChannel(2, "r", ChannelMode::Read);
  EXPECT_EQ(52, failureOf([] { services::writeText(2, "x"); }));
}

TEST_F(TextChannelTest, LetterCaseResolution) {
  std::filesystem::create_directories("Logs/Old");
  writeFile("Logs/Combat.Log", "hit\r\n");
  EXPECT_EQ((std::vector<std::string>{"hit"}), readAllLines("LOGS\\combat.log"));
  services::openChannel(1, "logs/NEW.TXT", ChannelMode::Write);
  services::closeChannel(1);
  EXPECT_TRUE(std::filesystem::exists("Logs/NEW.TXT"));
}

// A file that a recorder may still be writing gives only the lines whose
// line end has been written; where it stops is the first byte not read.
TEST_F(TextChannelTest, FinishedLinesOnly) {
  const std::string x(30000, 'x'), y(30000, 'y');
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
    int64_t unread;
  };
  const Case cases[] = {
      {"a\r\nb\r\n", {"a", "b"}, 6},
      {"a\r\nb", {"a"}, 3},
      {"a\r\nb\r", {"a"}, 3},  // whether an LF goes with the CR is not known yet
      {"a\rb\r\n", {"a", "b"}, 5},
      {"a\r\n\0\0\0"s, {"a"}, 3},  // trailing NULs make no empty line
      {"a\r\nb\x1a" "c\r\n", {"a", "b"}, 5},  // a Ctrl-Z finishes its line, and counts as read
      {"x\x1ay", {"x"}, 2},
      {"a\r\x1a" "c\r\n", {"a"}, 3},
      {"a\r\nb\r\x1a", {"a", "b"}, 6},
      {"a\r\nb\n\x1a", {"a", "b\n"}, 6},
      {"a\r\n\0\0\x1a"s, {"a", ""}, 6},
      {"\x1a" "a\r\n", {}, 1},
      {"a\r", {}, 0},
      {"a\n\r\r", {}, 0},
      {"a\n\r\rb", {"a\n\r"}, 4},
      {"a\n\r", {}, 0},  // a CR right after an LF stays in the line
      {"a\nb\n", {}, 0},  // LF-only: one unfinished line
      {"", {}, 0},
      {"a\r\n" + std::string(200000, '\0') + "b\r\n", {"a", "b"}, 200006},
      {x + "\r\n" + x + "\r\n" + x + "\r\n" + y, {x, x, x}, 90006},
  };
  for (const Case& c : cases) {
    writeFile("cap", c.bytes);
    services::openChannel(1, "cap", ChannelMode::ReadFinished);
    std::vector<std::string> lines;
    while (!services::atEndOfFile(1)) lines.push_back(services::readLine(1));
    EXPECT_EQ(62, failureOf([] { services::readLine(1); }));
    EXPECT_EQ(c.lines, lines) << testing::PrintToString(c.bytes.substr(0, 40));
    EXPECT_EQ(c.unread, services::unreadOffset(1)) << testing::PrintToString(c.bytes.substr(0, 40));
    services::closeChannel(1);
  }
  // The lines that a plain read gives are the finished ones and the last.
  writeFile("cap", "a\r\nb");
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), readAllLines("cap"));
  // An unfinished line too long to be read is still read, and fails.
  writeFile("cap", std::string(40000, 'z'));
  services::openChannel(1, "cap", ChannelMode::ReadFinished);
  EXPECT_FALSE(services::atEndOfFile(1));
  EXPECT_EQ(5, failureOf([] { services::readLine(1); }));
}

// The lines taken at once stop where a finished line would: the fast path
// and the line-by-line path agree on a file that ends inside a line.
TEST_F(TextChannelTest, FinishedLinesTakenAtOnce) {
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += "line " + std::to_string(i) + "\r\n";
  bytes += "unfinished";
  writeFile("cap", bytes);
  services::openChannel(1, "cap", ChannelMode::ReadFinished);
  int count = 0;
  std::string_view taken[64];
  while (true) {
    if (const size_t n = services::takeWholeLines(1, taken); n > 0) {
      for (size_t i = 0; i < n; ++i) EXPECT_EQ("line " + std::to_string(count++), taken[i]);
      continue;
    }
    if (services::atEndOfFile(1)) break;
    EXPECT_EQ("line " + std::to_string(count++), services::readLine(1));
  }
  EXPECT_EQ(5000, count);
  EXPECT_EQ(static_cast<int64_t>(bytes.size() - 10), services::unreadOffset(1));
}

// The finished lines of `bytes` taken literally, one byte at a time, and the
// offset of the first byte they leave unread (past a Ctrl-Z that ends them).
struct FinishedReference {
  std::vector<std::string> lines;
  int64_t unread = 0;
};
FinishedReference referenceFinishedLines(std::string_view bytes) {
  FinishedReference result;
  size_t at = 0;
  while (at < bytes.size() && bytes[at] != '\x1a') {
    const size_t start = at;
    std::string line;
    bool afterLf = false, finished = false;
    while (at < bytes.size()) {
      const char c = bytes[at];
      if (c == '\x1a') {
        finished = true;
        break;
      }
      ++at;
      if (c == '\r' && !afterLf) {
        finished = at < bytes.size();
        if (finished && bytes[at] == '\n') ++at;
        break;
      }
      if (c != '\0') line += c;
      afterLf = c == '\n';
    }
    if (!finished) {
      result.unread = static_cast<int64_t>(start);
      return result;
    }
    result.lines.push_back(line);
  }
  // A Ctrl-Z that ends the data counts as read.
  result.unread = static_cast<int64_t>(at < bytes.size() ? at + 1 : at);
  return result;
}

// The finished lines of `name` as the passes read them (whole lines a batch
// at a time, readLine for the rest) or, `batches` false, by readLine alone,
// asking atEndOfFile before each line; and where the reading stopped.
FinishedReference readFinishedLines(const std::string& name, bool batches, LineEnds ends = LineEnds::CrLf) {
  services::openChannel(1, name, ChannelMode::ReadFinished, {}, ends);
  FinishedReference read;
  std::string_view batch[7];
  for (size_t round = 0;; ++round) {
    if (batches) {
      if (const size_t count = services::takeWholeLines(1, std::span(batch, round % 7 + 1)); count > 0) {
        read.lines.insert(read.lines.end(), batch, batch + count);
        continue;
      }
    }
    if (services::atEndOfFile(1)) break;
    read.lines.push_back(services::readLine(1));
  }
  EXPECT_EQ(62, failureOf([] { services::readLine(1); }));
  read.unread = services::unreadOffset(1);
  services::closeChannel(1);
  return read;
}

// A line end that falls on a block's end: a CR as the block's last byte is
// remembered when the next block is read, and a CR as the file's last byte
// leaves its line unfinished. Each tail's first byte is the first block's
// last byte.
TEST_F(TextChannelTest, FinishedLinesAcrossTheBlockEnd) {
  struct Case {
    std::string_view tail;
    std::vector<std::string> lines;  // the lines from "abcde" on
    size_t unread;                   // from the start of "abcde"
  };
  const Case cases[] = {
      {"\r", {}, 0},
      {"\r\n", {"abcde"}, 7},
      {"\rx", {"abcde"}, 6},
      {"\r\nx", {"abcde"}, 7},
      {"\r\n\r", {"abcde"}, 7},
      {"\r\r", {"abcde"}, 6},
      {"\r\r\n", {"abcde", ""}, 8},
      {"\r\x1a" "y\r\n", {"abcde"}, 7},  // the Ctrl-Z counts as read
      {"\x1a" "y\r\n", {"abcde"}, 6},
      {"\n\r", {}, 0},
      {"\n\r\r", {}, 0},
      {"\n\r\rz", {"abcde\n\r"}, 8},
      {"\0\r\ny"sv, {"abcde"}, 8},
      {"x", {}, 0},
  };
  const std::string pad = paddingOf(services::kChannelBlockBytes - 1 - 5);
  const std::vector<std::string> padLines = referenceLines(pad);
  for (const Case& c : cases) {
    const std::string bytes = pad + "abcde" + std::string(c.tail);
    writeFile("cap", bytes);
    FinishedReference want{padLines, static_cast<int64_t>(pad.size() + c.unread)};
    want.lines.insert(want.lines.end(), c.lines.begin(), c.lines.end());
    for (bool batches : {false, true}) {
      const FinishedReference read = readFinishedLines("cap", batches);
      EXPECT_EQ(want.lines, read.lines) << testing::PrintToString(std::string(c.tail)) << " batches=" << batches;
      EXPECT_EQ(want.unread, read.unread) << testing::PrintToString(std::string(c.tail)) << " batches=" << batches;
    }
    // The literal reference agrees with the table.
    EXPECT_EQ(want.lines, referenceFinishedLines(bytes).lines) << testing::PrintToString(std::string(c.tail));
    EXPECT_EQ(want.unread, referenceFinishedLines(bytes).unread) << testing::PrintToString(std::string(c.tail));
  }
}

// Random captures of every kind of line end, cut off anywhere, with a
// Ctrl-Z now and then: the finished lines and where reading stops are those
// of the literal rule, read line by line and the way the passes read.
// Random file number `file` of a test: one to three blocks and a bit,
// short or long runs of a letter, each followed by the line end that
// `endOf` gives for a number from 0 to 99, cut off anywhere (inside a line,
// after a CR, ...), with a Ctrl-Z in every fourth.
template <typename EndOf>
std::string randomFile(std::mt19937& random, int file, EndOf&& endOf) {
  std::string bytes;
  const size_t size = services::kChannelBlockBytes * (1 + file % 3) + random() % 5000;
  while (bytes.size() < size) {
    bytes += std::string(random() % (file % 2 ? 90 : 20), static_cast<char>('a' + random() % 26));
    bytes += endOf(static_cast<uint32_t>(random() % 100));
  }
  bytes.resize(size);
  if (file % 4 == 3) bytes[bytes.size() - 1 - random() % 3000] = '\x1a';
  return bytes;
}

TEST_F(TextChannelTest, FinishedLinesMatchTheRuleOnRandomFiles) {
  std::mt19937 random(4242);
  for (int file = 0; file < 24; ++file) {
    const std::string bytes = randomFile(random, file, [](uint32_t kind) {
      return kind < 70 ? "\r\n" : kind < 80 ? "\r" : kind < 88 ? "\n" : kind < 94 ? "\n\r"s : "\0"s;
    });
    writeFile("cap", bytes);
    const FinishedReference want = referenceFinishedLines(bytes);
    for (bool batches : {false, true}) {
      const FinishedReference read = readFinishedLines("cap", batches);
      EXPECT_EQ(want.lines, read.lines) << "file " << file << " batches=" << batches;
      EXPECT_EQ(want.unread, read.unread) << "file " << file << " batches=" << batches;
    }
  }
}

// The lines of a MUD client's own log, by the LF form of the reading rule,
// taken literally one byte at a time: an LF ends a line and a CR right
// before it goes with it; any other CR stays in the line; NUL is dropped
// and Ctrl-Z ends the data (finishing its line). A plain read also gives
// the last line that no LF ends; `unread` is where the finished lines end.
struct LfReference {
  std::vector<std::string> lines;     // a plain read's
  std::vector<std::string> finished;  // the lines a recorder can no longer change
  int64_t unread = 0;
};
LfReference referenceLinesByLf(std::string_view bytes) {
  LfReference result;
  size_t at = 0;
  bool stopped = false;  // by a Ctrl-Z
  while (at < bytes.size() && !stopped) {
    if (bytes[at] == '\x1a') {
      stopped = true;
      break;
    }
    std::string line;
    bool crLast = false, finished = false;
    while (at < bytes.size()) {
      const char c = bytes[at];
      if (c == '\x1a') {
        finished = stopped = true;
        break;
      }
      ++at;
      if (c == '\n') {
        if (crLast) line.pop_back();
        finished = true;
        break;
      }
      if (c != '\0') line += c;
      crLast = c == '\r';
    }
    result.lines.push_back(line);
    if (finished) {
      result.finished.push_back(line);
      result.unread = static_cast<int64_t>(at);
    }
  }
  // A Ctrl-Z that ends the data counts as read.
  if (stopped && result.lines.size() == result.finished.size()) result.unread = static_cast<int64_t>(at + 1);
  return result;
}

// The LF form on the cases that say what it means, by a plain read and by
// a read of finished lines only (with where that stops): CR LF and LF alone
// end a line, a CR anywhere else is a byte of the line, NUL is dropped,
// Ctrl-Z ends the data and finishes its line, and an LF as the file's last
// byte finishes its line, while a CR there does not.
TEST_F(TextChannelTest, ReadingRulesByLf) {
  struct Case {
    std::string_view bytes;
    std::vector<std::string> lines;     // by a plain read
    std::vector<std::string> finished;  // by a read of finished lines
    int64_t unread;
  };
  const Case cases[] = {
      {"", {}, {}, 0},
      {"x\ny\n", {"x", "y"}, {"x", "y"}, 4},
      {"x\r\ny\r\n", {"x", "y"}, {"x", "y"}, 6},
      {"x\r\ny", {"x", "y"}, {"x"}, 3},
      {"x\ny\r", {"x", "y\r"}, {"x"}, 2},  // the CR may be a CR LF's
      {"x\ry\n", {"x\ry"}, {"x\ry"}, 4},
      {"x\r\r\n", {"x\r"}, {"x\r"}, 4},
      {"\r\r\n\n", {"\r", ""}, {"\r", ""}, 4},
      {"x\n\ny\n", {"x", "", "y"}, {"x", "", "y"}, 5},
      {"x\n\r", {"x", "\r"}, {"x"}, 2},
      {"x\0y\n"sv, {"xy"}, {"xy"}, 4},
      {"x\r\0\n"sv, {"x\r"}, {"x\r"}, 4},  // a CR right before the LF only
      {"x\n\0\0"sv, {"x", ""}, {"x"}, 2},
      {"\0"sv, {""}, {}, 0},
      {"x\n\x1ay\n", {"x"}, {"x"}, 3},
      {"x\x1ay", {"x"}, {"x"}, 2},
      {"x\r\x1a\n", {"x\r"}, {"x\r"}, 3},
      {"\x1a" "abc\n", {}, {}, 1},
      {"\n", {""}, {""}, 1},
      {"\r\n", {""}, {""}, 2},
      {"x", {"x"}, {}, 0},
      {" \tx \t\n", {" \tx \t"}, {" \tx \t"}, 6},
      {"\xff\x80\x1b[0m\n", {"\xff\x80\x1b[0m"}, {"\xff\x80\x1b[0m"}, 7},
  };
  for (const Case& c : cases) {
    const std::string where = testing::PrintToString(std::string(c.bytes));
    writeFile("in", c.bytes);
    EXPECT_EQ(c.lines, readAllLines("in", LineEnds::Lf)) << where;
    EXPECT_EQ(c.lines, readAllLinesInBatches("in", LineEnds::Lf)) << where;
    for (bool batches : {false, true}) {
      const FinishedReference read = readFinishedLines("in", batches, LineEnds::Lf);
      EXPECT_EQ(c.finished, read.lines) << where << " batches=" << batches;
      EXPECT_EQ(c.unread, read.unread) << where << " batches=" << batches;
    }
    // The literal reference agrees with the table.
    const LfReference literal = referenceLinesByLf(c.bytes);
    EXPECT_EQ(c.lines, literal.lines) << where;
    EXPECT_EQ(c.finished, literal.finished) << where;
    EXPECT_EQ(c.unread, literal.unread) << where;
  }
}

// Random client logs of every kind of line end (mostly LF alone and CR LF,
// mixed as a rotated log mixes them), cut off anywhere, with a Ctrl-Z now
// and then and a block's end falling anywhere: a plain read and a read of
// finished lines give the literal rule's lines, read line by line and the
// way the passes read.
TEST_F(TextChannelTest, LinesByLfMatchTheRuleOnRandomFiles) {
  std::mt19937 random(2323);
  for (int file = 0; file < 24; ++file) {
    const std::string bytes = randomFile(random, file, [](uint32_t kind) {
      return kind < 45 ? "\n" : kind < 80 ? "\r\n" : kind < 86 ? "\r" : kind < 90 ? "\r\r\n"
             : kind < 95 ? "\n\r"s : "\0"s;
    });
    writeFile("cap", bytes);
    const LfReference want = referenceLinesByLf(bytes);
    EXPECT_EQ(want.lines, readAllLines("cap", LineEnds::Lf)) << "file " << file;
    EXPECT_EQ(want.lines, readAllLinesInBatches("cap", LineEnds::Lf)) << "file " << file;
    for (bool batches : {false, true}) {
      const FinishedReference read = readFinishedLines("cap", batches, LineEnds::Lf);
      EXPECT_EQ(want.finished, read.lines) << "file " << file << " batches=" << batches;
      EXPECT_EQ(want.unread, read.unread) << "file " << file << " batches=" << batches;
    }
  }
  // A line end across a block's end: each tail's first byte is the first
  // block's last byte (a CR there whose LF comes with the next block).
  const std::string pad = paddingOf(services::kChannelBlockBytes - 1 - 5);
  for (std::string_view tail : {"\n"sv, "\r"sv, "\r\n"sv, "\r\r\n"sv, "\rx\n"sv, "\x1a" "y\n"sv, "\0\ny"sv, "x"sv,
                                "\n\r"sv, "\r\x1a"sv}) {
    const std::string bytes = pad + "abcde" + std::string(tail);
    writeFile("cap", bytes);
    const LfReference want = referenceLinesByLf(bytes);
    EXPECT_EQ(want.lines, readAllLinesInBatches("cap", LineEnds::Lf)) << testing::PrintToString(std::string(tail));
    for (bool batches : {false, true}) {
      const FinishedReference read = readFinishedLines("cap", batches, LineEnds::Lf);
      EXPECT_EQ(want.finished, read.lines) << testing::PrintToString(std::string(tail));
      EXPECT_EQ(want.unread, read.unread) << testing::PrintToString(std::string(tail));
    }
  }
}

// By the LF form a line may be as long as the longest and still have the CR
// of its CR LF; a CR of its own beyond the longest makes it too long, by
// readLine and by the whole lines taken at once (which leave it to
// readLine).
TEST_F(TextChannelTest, LongestLineByLf) {
  const std::string longest(services::kLongestLine, 'a');
  writeFile("in", longest + "\r\n" + longest + "\n" + longest + "\r\r\n");
  services::openChannel(1, "in", ChannelMode::Read, {}, LineEnds::Lf);
  EXPECT_EQ(longest, services::readLine(1));
  EXPECT_EQ(longest, services::readLine(1));
  EXPECT_EQ(5, failureOf([] { services::readLine(1); }));  // its first CR is the 32767th byte
  services::closeChannel(1);

  writeFile("in", "a\n" + longest + "\r\n" + longest + "b\nc\n");
  expectLongestTakenAndLongerLeft("in", LineEnds::Lf);
}

// The LF form is the channel's: a channel opened without it reads the same
// file by the CR form.
TEST_F(TextChannelTest, LineEndsAreTheChannels) {
  writeFile("in", "a\nb\r\nc\rd\n");
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c\rd"}), readAllLines("in", LineEnds::Lf));
  EXPECT_EQ((std::vector<std::string>{"a\nb", "c", "d\n"}), readAllLines("in"));
}

}  // namespace
