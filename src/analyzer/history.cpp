/*
 * Turns the figures of a run into one JSON object per line and finds such lines again in the
 * history file. historyLineOf forms the line from the run's state, with the time and the
 * configuration's checksum handed in as text, as utcTimeNow and configurationChecksum give them.
 * On the way back, lastHistoryEntry reads the end of the file and walks its lines from the newest,
 * giving each to parseHistoryLine, which relies on ObjectReader. A line that does not parse is
 * passed over, so a damaged entry does not hide older ones.
 */
#include "analyzer/history.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "analyzer/config_reader.h"
#include "analyzer/report.h"
#include "files/checksum.h"
#include "host/host_calls.h"
#include "rotation/history_file.h"

namespace analyzer {

namespace {

// A reader of the JSON objects the program writes, strict enough to refuse
// anything else: each key's value kept as its text (a string's decoded).
struct ObjectReader {
  std::string_view text;
  // The position shared by the methods, each going on where the last one stopped. A failed read
  // does not put it back, so a reader is done with after a refusal.
  size_t at = 0;

  void blanks() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
  }
  // Skips blanks even when it then refuses; the character that did not match stays unread, so
  // object() can try '}' after ','.
  bool take(char c) {
    blanks();
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  }
  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    std::string out;
    while (at < text.size() && text[at] != '"') {
      char c = text[at++];
      if (c == '\\') {
        if (at >= text.size()) return std::nullopt;
        c = text[at++];
        if (c == 'u') {
          unsigned code = 0;
          // All four characters must be hexadecimal digits: from_chars stops early at any other,
          // and its end pointer then falls short.
          if (at + 4 > text.size() || std::from_chars(text.data() + at, text.data() + at + 4, code, 16).ptr !=
                                          text.data() + at + 4)
            return std::nullopt;
          at += 4;
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xc0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3f));
          } else {
            out += static_cast<char>(0xe0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
          }
          continue;
        }
        // The two strings run in parallel: 'n' is at index 5 of the first, and index 5 of the
        // second is the line feed.
        const std::string_view plain = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
        const size_t which = plain.find(c);
        if (which == std::string_view::npos) return std::nullopt;
        c = meant[which];
      }
      out += c;
    }
    if (at >= text.size()) return std::nullopt;
    ++at;
    return out;
  }
  // Any other value, as its text: a number, true, false, null, an object or
  // an array (nested, strings in it skipped whole).
  std::optional<std::string> raw() {
    blanks();
    const size_t from = at;
    int depth = 0;
    while (at < text.size()) {
      const char c = text[at];
      if (c == '"') {
        // Read only to move past it, so that a comma or bracket inside a string does not count.
        if (!string()) return std::nullopt;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (depth == 0) break;
        --depth;
      }
      // A comma ends the value only outside brackets: from [1, 2], "b" the text [1, 2] is taken,
      // and the comma after it is left for object().
      if (c == ',' && depth == 0) break;
      ++at;
    }
    if (depth != 0 || at == from) return std::nullopt;
    size_t end = at;
    while (end > from && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return std::string(text.substr(from, end - from));
  }
  std::optional<std::map<std::string, std::string, std::less<>>> object() {
    std::map<std::string, std::string, std::less<>> values;
    if (!take('{')) return std::nullopt;
    if (take('}')) return values;
    do {
      std::optional<std::string> key = string();
      if (!key || !take(':')) return std::nullopt;
      blanks();
      std::optional<std::string> value = at < text.size() && text[at] == '"' ? string() : raw();
      if (!value) return std::nullopt;
      // A key that comes twice keeps its last value.
      values[*key] = *value;
    } while (take(','));
    if (!take('}')) return std::nullopt;
    blanks();
    // Anything but blanks after the closing brace refuses the whole line, such as two entries run
    // together.
    if (at != text.size()) return std::nullopt;
    return values;
  }
};

// The history file's last bytes that are read for its last entries.
constexpr int64_t kHistoryTail = int64_t{1} << 20;

}  // namespace

std::optional<HistoryEntry> parseHistoryLine(std::string_view line) {
  ObjectReader reader{line};
  auto values = reader.object();
  if (!values) return std::nullopt;
  HistoryEntry entry;
  entry.values = std::move(*values);
  const auto capture = entry.values.find("capture");
  const auto kept = entry.values.find("keptBytes");
  if (capture == entry.values.end() || kept == entry.values.end()) return std::nullopt;
  entry.capture = capture->second;
  const std::string& keptText = kept->second;
  // The number must fill the whole text: "12.5" stops at the point and is refused, as is a
  // negative count.
  if (std::from_chars(keptText.data(), keptText.data() + keptText.size(), entry.keptBytes).ptr !=
          keptText.data() + keptText.size() ||
      entry.keptBytes < 0)
    return std::nullopt;
  if (const auto configuration = entry.values.find("configuration"); configuration != entry.values.end())
    entry.configuration = configuration->second;
  return entry;
}

std::optional<HistoryEntry> lastHistoryEntry(std::string_view capture) {
  // O_NONBLOCK keeps the open from waiting for a writer if the name is a FIFO, and O_NOFOLLOW
  // refuses a symbolic link; the check below then turns away what is not a regular file.
  services::OwnedFd file{services::openFile(services::kHistoryName.data(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
  struct stat info;
  if (file.fd < 0 || !services::fileStatus(file.fd, info) || !S_ISREG(info.st_mode)) return std::nullopt;
  const int64_t from = std::max<int64_t>(0, info.st_size - kHistoryTail);
  std::string bytes(static_cast<size_t>(info.st_size - from), '\0');
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got =
        services::readSomeAt(file.fd, bytes.data() + filled, bytes.size() - filled, from + static_cast<off_t>(filled));
    // An error or an early end keeps what was read so far; the resize below drops the unfilled
    // zero bytes, which would spoil the last line.
    if (got <= 0) break;
    filled += static_cast<size_t>(got);
  }
  bytes.resize(filled);
  // The lines from the last on; the first of a tail cut inside it is no line.
  size_t end = bytes.size();
  while (end > 0) {
    const size_t start = bytes.rfind('\n', end - 1);
    const size_t begin = start == std::string::npos ? 0 : start + 1;
    // With from above 0, nothing shows whether byte 0 begins a line, so that piece is left out
    // even if it happens to be whole.
    if (begin == 0 && from > 0) break;
    const std::string_view line = std::string_view(bytes).substr(begin, end - begin);
    if (std::optional<HistoryEntry> entry = parseHistoryLine(line); entry && entry->capture == capture) return entry;
    if (start == std::string::npos) break;
    // The next search begins before this line feed. After a final line feed the first round sees
    // an empty line, which does not parse.
    end = start;
  }
  return std::nullopt;
}

std::string configurationChecksum() {
  const std::optional<std::string> bytes = services::readSmallFile(kConfigFileName.data(), size_t{1} << 20);
  // Sixteen hexadecimal digits and the closing zero; a configuration that could not be read gives
  // sixteen zeros.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(bytes ? services::checksumOf(*bytes) : 0));
  return text;
}

std::string utcTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string historyLineOf(const RunState& state, std::string_view time, std::string_view configuration) {
  std::string line = "{\"time\": " + jsonString(time) + ", " + figuresJsonFields(state.captureName, state.linesRead, state.tally, state.stats);
  // Written without quotes, as a plain decimal number that parseHistoryLine can read back whole.
  line += ", \"keptBytes\": " + std::to_string(state.workWritten.length);
  line += ", \"configuration\": " + jsonString(configuration);
  // No line end is added here, yet lastHistoryEntry tells entries apart by it, so whoever stores
  // the line must supply it.
  line += "}";
  return line;
}

}  // namespace analyzer
