#include "console/key_decoder.h"

#include <cstdint>

#include "host/letter_case.h"

namespace services {

namespace {

constexpr char kEsc = '\x1b';

// PC scan codes of the extended keys.
enum ScanCode : uint8_t {
  kShiftTab = 15,
  kF1 = 59,
  kF2 = 60,
  kF3 = 61,
  kF4 = 62,
  kF5 = 63,
  kF6 = 64,
  kF7 = 65,
  kF8 = 66,
  kF9 = 67,
  kF10 = 68,
  kHome = 71,
  kUp = 72,
  kPageUp = 73,
  kLeft = 75,
  kRight = 77,
  kEnd = 79,
  kDown = 80,
  kPageDown = 81,
  kInsert = 82,
  kDelete = 83,
  kF11 = 133,
  kF12 = 134,
};

// Scan codes of the letters A..Z, for Alt with a letter.
constexpr uint8_t kLetterScanCode[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                         49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

DecodedKey extended(uint8_t scanCode, size_t consumed) {
  return DecodedKey{std::string{'\0', static_cast<char>(scanCode)}, consumed};
}

DecodedKey character(char ch, size_t consumed) { return DecodedKey{std::string(1, ch), consumed}; }

bool isLetter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }

DecodedKey altLetter(char letter, size_t consumed) {
  const int index = lowerAscii(letter) - 'a';
  return extended(kLetterScanCode[index], consumed);
}

// The scan code of a key that ends in `final`, the same in CSI and SS3 forms;
// 0 when the final names no key.
uint8_t scanCodeOfFinal(char final) {
  switch (final) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'P': return kF1;
    case 'Q': return kF2;
    case 'R': return kF3;
    case 'S': return kF4;
    case 'Z': return kShiftTab;
    default: return 0;
  }
}

// The scan code of `ESC [ n ~`; 0 for a number that names no key.
uint8_t scanCodeOfTilde(int number) {
  switch (number) {
    case 1: case 7: return kHome;
    case 2: return kInsert;
    case 3: return kDelete;
    case 4: case 8: return kEnd;
    case 5: return kPageUp;
    case 6: return kPageDown;
    case 11: return kF1;
    case 12: return kF2;
    case 13: return kF3;
    case 14: return kF4;
    case 15: return kF5;
    case 17: return kF6;
    case 18: return kF7;
    case 19: return kF8;
    case 20: return kF9;
    case 21: return kF10;
    case 23: return kF11;
    case 24: return kF12;
    default: return 0;
  }
}

DecodedKey keyOrNothing(uint8_t scanCode, size_t consumed) {
  if (scanCode == 0) return DecodedKey{"", consumed};
  return extended(scanCode, consumed);
}

// `ESC [ ...`: parameters, intermediates, one final byte. Modifiers
// (`ESC [ 1 ; 5 A`) are ignored, so a modified key gives its plain key. A
// final R with parameters is the terminal's cursor position report, not F3.
std::optional<DecodedKey> decodeCsi(std::string_view pending) {
  size_t at = 2;
  if (at < pending.size() && pending[at] == '[') {  // Linux console F1..F5
    if (at + 1 >= pending.size()) return std::nullopt;
    const char final = pending[at + 1];
    if (final >= 'A' && final <= 'E') return extended(static_cast<uint8_t>(kF1 + (final - 'A')), 4);
    return DecodedKey{"", 4};
  }
  int firstNumber = 0;
  bool inFirst = true;
  const size_t parametersStart = at;
  while (at < pending.size() && pending[at] >= 0x30 && pending[at] <= 0x3F) {
    const char ch = pending[at];
    if (ch >= '0' && ch <= '9' && inFirst && firstNumber < 1000) firstNumber = firstNumber * 10 + (ch - '0');
    if (ch == ';') inFirst = false;
    ++at;
  }
  const bool hasParameters = at > parametersStart;
  while (at < pending.size() && pending[at] >= 0x20 && pending[at] <= 0x2F) ++at;
  if (at >= pending.size()) return std::nullopt;
  const char final = pending[at];
  if (final < 0x40 || final > 0x7E) return DecodedKey{"", at};  // broken: drop what came before
  const size_t consumed = at + 1;
  if (final == '~') return keyOrNothing(scanCodeOfTilde(firstNumber), consumed);
  if (final == 'R' && hasParameters) return DecodedKey{"", consumed};
  return keyOrNothing(scanCodeOfFinal(final), consumed);
}

// `ESC O x`, with the modifier digits some terminals put before x. Keypad
// keys in application mode give their characters.
std::optional<DecodedKey> decodeSs3(std::string_view pending) {
  size_t at = 2;
  while (at < pending.size() && ((pending[at] >= '0' && pending[at] <= '9') || pending[at] == ';')) ++at;
  if (at >= pending.size()) return std::nullopt;
  const char final = pending[at];
  const size_t consumed = at + 1;
  if (final == 'M') return character('\r', consumed);
  if (final == 'X') return character('=', consumed);
  if (final >= 'j' && final <= 'y') return character("*+,-./0123456789"[final - 'j'], consumed);
  return keyOrNothing(scanCodeOfFinal(final), consumed);
}

}  // namespace

std::optional<DecodedKey> decodeKey(std::string_view pending, bool waitedLongEnough) {
  if (pending.empty()) return std::nullopt;
  const char first = pending[0];
  if (first != kEsc) {
    if (first == '\x7f') return character('\b', 1);
    if (first == '\n') return character('\r', 1);
    return character(first, 1);
  }
  if (pending.size() == 1) {
    if (!waitedLongEnough) return std::nullopt;
    return character(kEsc, 1);
  }
  const char second = pending[1];
  std::optional<DecodedKey> key;
  if (second == '[') {
    key = decodeCsi(pending);
  } else if (second == 'O') {
    key = decodeSs3(pending);
    // Nothing followed ESC O in time: it was Alt+Shift+O.
    if (!key && waitedLongEnough && pending.size() == 2) return altLetter('O', 2);
  } else if (isLetter(second)) {
    return altLetter(second, 2);
  } else {
    return character(kEsc, 1);
  }
  if (key) return key;
  if (!waitedLongEnough) return std::nullopt;
  return character(kEsc, 1);
}

}  // namespace services
