#pragma once
// Bytes from the terminal in, keys out. A key is the text of
// readKeyNoWait: one character, or NUL followed by the PC scan code of an
// extended key (F1..F12, arrows, Home, End, PgUp, PgDn, Ins, Del, Alt+letter).
// Time is a parameter, not a clock: an Esc that no sequence follows is the key
// Esc only once the caller has waited long enough.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace services {

struct DecodedKey {
  std::string key;       // empty for bytes consumed that give no key
  size_t consumed = 0;   // bytes of `pending` used
};

// Decodes the first key of `pending`; nullopt when more bytes are needed to
// tell (and waitedLongEnough is false) or pending is empty. A sequence that
// gives no known key is consumed with an empty key.
std::optional<DecodedKey> decodeKey(std::string_view pending, bool waitedLongEnough);

}  // namespace services
