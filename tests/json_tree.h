/*
 * The reader is a recursive descent over one cursor, `at`: the bytes are checked as UTF-8 first,
 * then `value` picks a branch by the next character and calls itself for nested items and members.
 * A failure comes back as nullopt through each level and ends the read. The cursor is never
 * rewound, so a reader serves one `document` call. The tree owns copies of its strings and numbers
 * and so outlives the text.
 */
#pragma once
// A strict reader of any JSON text into a tree, for the tests that check the
// program's JSON: nested objects and arrays, null, true and false, numbers
// kept as written, strings decoded. It refuses what JSON does not allow: a
// raw control byte in a string, an escape JSON has not, bytes that are not
// well-formed UTF-8, a duplicate key, anything after the value.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// `type` says which of the other fields hold something; the rest keep their defaults.
struct JsonNode {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::string text;  // a number as written, a string decoded to UTF-8
  double number = 0;
  std::vector<JsonNode> items;
  // Sorted by key, so the order the members had in the text is lost.
  std::map<std::string, JsonNode> members;

  bool isNull() const { return type == Type::Null; }
  bool has(const std::string& key) const { return members.count(key) != 0; }
  // The member `key`; a null node when there is none.
  const JsonNode& operator[](const std::string& key) const {
    // One shared node that outlives the call, so the reference stays valid and lookups chain: with
    // no "a", node["a"]["b"] is null too. A member whose value is null looks the same; `has` tells
    // them apart.
    static const JsonNode none;
    auto found = members.find(key);
    return found == members.end() ? none : found->second;
  }
};

class JsonTreeReader {
 public:
  // Only a view is kept: the characters must outlive the reader.
  explicit JsonTreeReader(std::string_view text) : text(text) {}

  // The one value the text holds, blanks around it allowed; nullopt for
  // anything that is not JSON.
  std::optional<JsonNode> document() {
    // Must come first, since `string` copies bytes from 0x80 up without looking at them.
    if (!wellFormedUtf8()) return std::nullopt;
    std::optional<JsonNode> node = value(0);
    skipBlanks();
    // Refuses leftovers: in "1 2" the cursor stops at the 2.
    if (!node || at != text.size()) return std::nullopt;
    return node;
  }

 private:
  // Decodes each character and checks it: continuation bytes 10xxxxxx,
  // the shortest form, nothing above U+10FFFF, no surrogate.
  bool wellFormedUtf8() const {
    for (size_t i = 0; i < text.size();) {
      const auto lead = static_cast<unsigned char>(text[i]);
      // The count of continuation bytes, from the lead's top bits; -1 for a stray continuation
      // byte or a lead from 0xf8 up.
      const int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xe ? 2 : (lead >> 3) == 0x1e ? 3 : -1;
      if (extra < 0 || text.size() - i <= static_cast<size_t>(extra)) return false;
      // The mask keeps the lead's payload: 0x1f, 0x0f or 0x07 for 1, 2 or 3 more bytes. So c3 a9
      // gives 3, then 3 << 6 | 0x29 = 0xe9.
      unsigned code = extra == 0 ? lead : lead & (0x3fu >> extra);
      for (int k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
        if ((next & 0xc0) != 0x80) return false;
        code = code << 6 | (next & 0x3f);
      }
      // The smallest code that needs each length, indexed by `extra`: c0 80 decodes to 0, below
      // 0x80, and is refused.
      static constexpr unsigned kShortest[4] = {0, 0x80, 0x800, 0x10000};
      if (code < kShortest[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
      i += static_cast<size_t>(extra) + 1;
    }
    return true;
  }
  bool take(char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  }
  bool takeWord(std::string_view word) {
    // Near the end `substr` yields fewer characters, which then differ from the word.
    if (text.substr(at, word.size()) != word) return false;
    at += word.size();
    return true;
  }
  void skipBlanks() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  }
  // Expects a code up to 0x10ffff that is no surrogate, which `string` ensures. For example 0x20ac
  // becomes e2 82 ac.
  static void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xc0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xe0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    }
  }
  std::optional<unsigned> hex4() {
    if (at + 4 > text.size()) return std::nullopt;
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text[at++];
      code <<= 4;
      if (h >= '0' && h <= '9') code |= static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f') code |= static_cast<unsigned>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') code |= static_cast<unsigned>(h - 'A' + 10);
      else return std::nullopt;
    }
    return code;
  }
  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    std::string out;
    while (at < text.size()) {
      // Unsigned, or bytes from 0x80 up could be negative and fail the control byte test below.
      const auto c = static_cast<unsigned char>(text[at++]);
      if (c == '"') return out;
      if (c < 0x20) return std::nullopt;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at >= text.size()) return std::nullopt;
      const char e = text[at++];
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::optional<unsigned> code = hex4();
          if (!code) return std::nullopt;
          if (*code >= 0xd800 && *code <= 0xdbff) {
            if (!take('\\') || !take('u')) return std::nullopt;
            std::optional<unsigned> low = hex4();
            if (!low || *low < 0xdc00 || *low > 0xdfff) return std::nullopt;
            *code = 0x10000 + ((*code - 0xd800) << 10) + (*low - 0xdc00);
          } else if (*code >= 0xdc00 && *code <= 0xdfff) {
            return std::nullopt;
          }
          appendUtf8(out, *code);
          break;
        }
        default: return std::nullopt;
      }
    }
    return std::nullopt;
  }
  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  std::optional<JsonNode> number() {
    const size_t start = at;
    auto digits = [&] {
      const size_t from = at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
      return at - from;
    };
    take('-');
    // Nothing more is read after a leading 0, so in "01" the 1 is left over and the caller refuses
    // it.
    if (!take('0') && digits() == 0) return std::nullopt;
    if (take('.') && digits() == 0) return std::nullopt;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
      ++at;
      if (!take('+')) take('-');
      if (digits() == 0) return std::nullopt;
    }
    JsonNode node;
    node.type = JsonNode::Type::Number;
    node.text = std::string(text.substr(start, at - start));
    // `strtod` needs a terminated string, which the view is not, hence the copy in `text`. 1e999
    // is accepted and becomes infinity.
    node.number = std::strtod(node.text.c_str(), nullptr);
    return node;
  }
  std::optional<JsonNode> value(int depth) {
    // Bounds the recursion: the outermost value has depth 0, so a value may sit inside at most 64
    // arrays and objects.
    if (depth > 64) return std::nullopt;
    skipBlanks();
    JsonNode node;
    if (at >= text.size()) return std::nullopt;
    // What follows the word is not checked here: the x of "nullx" is left for the caller to
    // refuse.
    if (takeWord("null")) return node;
    if (takeWord("true") || takeWord("false")) {
      node.type = JsonNode::Type::Bool;
      // The word is already taken, so its last two letters decide: "ue" or "se".
      node.boolean = text[at - 1] == 'e' && text[at - 2] == 'u';
      return node;
    }
    if (text[at] == '"') {
      std::optional<std::string> s = string();
      if (!s) return std::nullopt;
      node.type = JsonNode::Type::String;
      node.text = *s;
      return node;
    }
    if (take('[')) {
      node.type = JsonNode::Type::Array;
      skipBlanks();
      // Only an empty array may close here; after a comma `value` must find an item, so "[1,]"
      // fails.
      if (take(']')) return node;
      while (true) {
        std::optional<JsonNode> item = value(depth + 1);
        if (!item) return std::nullopt;
        node.items.push_back(std::move(*item));
        skipBlanks();
        if (take(']')) return node;
        if (!take(',')) return std::nullopt;
      }
    }
    if (take('{')) {
      node.type = JsonNode::Type::Object;
      skipBlanks();
      if (take('}')) return node;
      while (true) {
        skipBlanks();
        std::optional<std::string> key = string();
        if (!key || node.members.count(*key) != 0) return std::nullopt;
        skipBlanks();
        if (!take(':')) return std::nullopt;
        std::optional<JsonNode> member = value(depth + 1);
        if (!member) return std::nullopt;
        node.members.emplace(std::move(*key), std::move(*member));
        skipBlanks();
        if (take('}')) return node;
        if (!take(',')) return std::nullopt;
      }
    }
    // Any other character ends up here too, and `number` refuses it for want of a digit.
    return number();
  }

  std::string_view text;
  // Never passes text.size(), which `substr` in `takeWord` relies on: it throws beyond the end.
  size_t at = 0;
};

// The JSON text `text` as a tree; nullopt when it is not JSON.
inline std::optional<JsonNode> readJsonTree(std::string_view text) { return JsonTreeReader(text).document(); }
