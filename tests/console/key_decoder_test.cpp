/*
 * Feeds raw terminal bytes to decodeKey and checks the key that comes back and how many bytes it
 * used up. The second argument says whether the wait for more bytes is over. No result means that
 * the bytes so far may still grow into a longer sequence, while a result with an empty key means
 * that a whole sequence was recognised and dropped. A caller removes the consumed bytes from the
 * front and decodes again, as the last test does.
 */
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace std::literals;

// Such a key is two characters, a NUL and then the scan code. The braces build the string from a
// list of characters, so the leading NUL does not end it.
std::string extended(int scanCode) { return std::string{'\0', static_cast<char>(scanCode)}; }

std::string printable(std::string_view bytes) {
  std::string text;
  // Unsigned, so that bytes from 0x80 up do not turn negative in the comparison and the number.
  for (unsigned char ch : bytes) {
    if (ch >= 0x20 && ch < 0x7F) {
      text.push_back(static_cast<char>(ch));
    } else {
      text += "\\x" + std::to_string(ch);
    }
  }
  return text;
}

struct Case {
  std::string_view pending;
  std::string key;
  size_t consumed;
};

TEST(KeyDecoderTest, DecodesCompleteKeys) {
  // A literal is split after \x1b where a hex digit follows, because the escape would otherwise
  // take that digit in as well. The row with a NUL needs the sv suffix, since a view made from a
  // plain literal stops at the first NUL.
  const Case kCases[] = {
      {"a", "a", 1},
      {"ab", "a", 1},
      {"\r", "\r", 1},
      {"\n", "\r", 1},
      {"\x7f", "\b", 1},
      {"\b", "\b", 1},
      {"\t", "\t", 1},
      {"\x03", "\x03", 1},
      {"\0"sv, "\0"s, 1},
      {"\xc3\xa9", "\xc3", 1},  // UTF-8 bytes one at a time
      // Function keys in their SS3, CSI and Linux console forms.
      {"\x1bOP", extended(59), 3},
      {"\x1bOS", extended(62), 3},
      {"\x1b[11~", extended(59), 5},
      {"\x1b[14~", extended(62), 5},
      {"\x1b[[A", extended(59), 4},
      {"\x1b[[E", extended(63), 4},
      {"\x1b[15~", extended(63), 5},
      {"\x1b[17~", extended(64), 5},
      {"\x1b[18~", extended(65), 5},
      {"\x1b[19~", extended(66), 5},
      {"\x1b[20~", extended(67), 5},
      {"\x1b[21~", extended(68), 5},
      {"\x1b[23~", extended(133), 5},
      {"\x1b[24~", extended(134), 5},
      {"\x1b[1;5P", extended(59), 6},
      {"\x1bO5Q", extended(60), 4},
      // Cursor and editing keys.
      {"\x1b[A", extended(72), 3},
      {"\x1b[B", extended(80), 3},
      {"\x1b[C", extended(77), 3},
      {"\x1b[D", extended(75), 3},
      {"\x1bOA", extended(72), 3},
      {"\x1bOD", extended(75), 3},
      {"\x1b[1;5A", extended(72), 6},
      {"\x1b[1;2D", extended(75), 6},
      {"\x1b[H", extended(71), 3},
      {"\x1b[1~", extended(71), 4},
      {"\x1b[7~", extended(71), 4},
      {"\x1bOH", extended(71), 3},
      {"\x1b[F", extended(79), 3},
      {"\x1b[4~", extended(79), 4},
      {"\x1b[8~", extended(79), 4},
      {"\x1bOF", extended(79), 3},
      {"\x1b[5~", extended(73), 4},
      {"\x1b[6~", extended(81), 4},
      {"\x1b[2~", extended(82), 4},
      {"\x1b[3~", extended(83), 4},
      {"\x1b[3;5~", extended(83), 6},
      {"\x1b[Z", extended(15), 3},
      {"\x1bOM", "\r", 3},
      {"\x1bOp", "0", 3},
      // Alt with a letter, either case.
      {"\x1b" "a", extended(30), 2},
      {"\x1bQ", extended(16), 2},
      {"\x1bz", extended(44), 2},
      {"\x1bM", extended(50), 2},
      {"\x1bo", extended(24), 2},
      // Sequences that name no key are used up without a key.
      {"\x1b[99~", "", 5},
      {"\x1b[E", "", 3},
      {"\x1b[24;1R", "", 7},  // a cursor position report
      {"\x1b[[Z", "", 4},
      {"\x1bOz", "", 3},
      // Esc before something that starts no sequence is the key Esc.
      {"\x1b\x1b", "\x1b", 1},
      {"\x1b" "1", "\x1b", 1},
  };
  for (const Case& c : kCases) {
    const std::optional<services::DecodedKey> key = services::decodeKey(c.pending, false);
    ASSERT_TRUE(key) << printable(c.pending);
    EXPECT_EQ(key->key, c.key) << printable(c.pending);
    EXPECT_EQ(key->consumed, c.consumed) << printable(c.pending);
    // A complete sequence must not change its meaning once the wait is over; only unfinished ones
    // may.
    const std::optional<services::DecodedKey> later = services::decodeKey(c.pending, true);
    ASSERT_TRUE(later) << printable(c.pending);
    EXPECT_EQ(later->key, c.key) << "waited, " << printable(c.pending);
  }
}

TEST(KeyDecoderTest, IncompleteSequenceWaitsThenGivesEsc) {
  const std::string_view kIncomplete[] = {"\x1b", "\x1b[", "\x1b[1", "\x1b[1;5", "\x1b[[", "\x1bO5", "\x1b[2"};
  for (std::string_view pending : kIncomplete) {
    EXPECT_FALSE(services::decodeKey(pending, false)) << printable(pending);
    const std::optional<services::DecodedKey> key = services::decodeKey(pending, true);
    ASSERT_TRUE(key) << printable(pending);
    EXPECT_EQ(key->key, "\x1b") << printable(pending);
    // Only the Esc is used up. After "\x1b[1;5" the four bytes "[1;5" stay pending, to be decoded
    // as keys of their own.
    EXPECT_EQ(key->consumed, 1u) << printable(pending);
  }
}

// These two bytes also begin sequences such as "\x1bOP", so they decide nothing until the wait is
// over. Then both are taken as one key, the same as for "\x1bo", unlike the unfinished sequences
// above, which fall back to Esc.
TEST(KeyDecoderTest, EscOAloneIsAltShiftOOnceWaited) {
  EXPECT_FALSE(services::decodeKey("\x1bO", false));
  const std::optional<services::DecodedKey> key = services::decodeKey("\x1bO", true);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->key, extended(24));
  EXPECT_EQ(key->consumed, 2u);
}

TEST(KeyDecoderTest, EmptyPendingGivesNothing) {
  EXPECT_FALSE(services::decodeKey("", false));
  // The end of the wait alone must not produce an Esc.
  EXPECT_FALSE(services::decodeKey("", true));
}

TEST(KeyDecoderTest, KeysFollowEachOtherInOneRead) {
  std::string_view pending = "\x1bOPx\x1b[A\x1b[200~y";
  std::string keys;
  while (!pending.empty()) {
    const std::optional<services::DecodedKey> key = services::decodeKey(pending, false);
    ASSERT_TRUE(key);
    // A key that consumed nothing would keep this loop running forever.
    ASSERT_GT(key->consumed, 0u);
    keys += key->key + "|";
    pending.remove_prefix(key->consumed);
  }
  // The steps consume 3, 1, 3, 6 and 1 bytes. The fourth, "\x1b[200~", names no key and so leaves
  // the empty place between two bars.
  EXPECT_EQ(keys, extended(59) + "|x|" + extended(72) + "||y|");
}

}  // namespace
