#include "analyzer/sessions.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "analyzer/breakdown_report.h"
#include "analyzer/config_reader.h"
#include "analyzer/report.h"
#include "files/checksum.h"
#include "host/host_calls.h"
#include "host/name_lookup.h"
#include "rotation/history_file.h"

namespace analyzer {

namespace {

// A reader of the JSON objects the program writes, strict enough to refuse
// anything else: each key's value kept as its text (a string's decoded).
struct ObjectReader {
  std::string_view text;
  size_t at = 0;

  void blanks() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
  }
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
        if (!string()) return std::nullopt;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (depth == 0) break;
        --depth;
      }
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
      values[*key] = *value;
    } while (take(','));
    if (!take('}')) return std::nullopt;
    blanks();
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
  if (std::from_chars(keptText.data(), keptText.data() + keptText.size(), entry.keptBytes).ptr !=
          keptText.data() + keptText.size() ||
      entry.keptBytes < 0)
    return std::nullopt;
  if (const auto configuration = entry.values.find("configuration"); configuration != entry.values.end())
    entry.configuration = configuration->second;
  return entry;
}

namespace {

// The whole lines of quenfor.hist's last MiB, in order; nullopt when there
// is no such file.
std::optional<std::vector<std::string>> historyTailLines() {
  services::OwnedFd file{services::openFile(services::kHistoryName.data(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
  struct stat info;
  if (file.fd < 0 || !services::fileStatus(file.fd, info) || !S_ISREG(info.st_mode)) return std::nullopt;
  const int64_t from = std::max<int64_t>(0, info.st_size - kHistoryTail);
  std::string bytes(static_cast<size_t>(info.st_size - from), '\0');
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got =
        services::readSomeAt(file.fd, bytes.data() + filled, bytes.size() - filled, from + static_cast<off_t>(filled));
    if (got <= 0) break;
    filled += static_cast<size_t>(got);
  }
  bytes.resize(filled);
  std::vector<std::string> lines;
  // The first line of a tail cut inside it is no line, nor is a last line
  // without its line end.
  size_t begin = from > 0 ? bytes.find('\n') + 1 : 0;
  if (from > 0 && begin == 0) return lines;
  for (size_t end; (end = bytes.find('\n', begin)) != std::string::npos; begin = end + 1)
    lines.push_back(bytes.substr(begin, end - begin));
  return lines;
}

std::optional<uint64_t> countOf(const HistoryEntry& entry, std::string_view key) {
  const auto found = entry.values.find(key);
  uint64_t count = 0;
  if (found == entry.values.end() ||
      std::from_chars(found->second.data(), found->second.data() + found->second.size(), count).ptr !=
          found->second.data() + found->second.size())
    return std::nullopt;
  return count;
}

// A figure of a session, or null where it cannot be formed.
template <typename Figure>
std::string figureOrNull(Figure&& figure) {
  try {
    return jsonFigure(figure());
  } catch (const services::Failure&) {
    return "null";
  }
}

}  // namespace

namespace {

// A path without its "." steps ("./telix.cap" is telix.cap, "logs/./a.cap"
// logs/a.cap), which name no other file; ".." steps stay, since through a
// symbolic link they may.
std::string withoutDotSteps(std::string path) {
  for (size_t at = path.find("/./"); at != std::string::npos; at = path.find("/./")) path.erase(at, 2);
  while (path.size() > 2 && path.compare(0, 2, "./") == 0) {
    path.erase(0, 2);
    path.erase(0, std::min(path.find_first_not_of('/'), path.size() - 1));
  }
  return path;
}

}  // namespace

std::string historyCaptureName(const RunState& state) {
  return withoutDotSteps(services::resolveName(state.captureName, state.typedCaptureName));
}

std::optional<HistoryEntry> lastHistoryEntry(std::string_view capture) {
  const std::optional<std::vector<std::string>> lines = historyTailLines();
  if (!lines) return std::nullopt;
  // The name as its line holds it once read back: a name that is not UTF-8
  // is written as UTF-8 (jsonString).
  const std::string written = jsonString(capture);
  const std::string wanted = ObjectReader{written}.string().value_or(std::string(capture));
  for (auto line = lines->rbegin(); line != lines->rend(); ++line)
    if (std::optional<HistoryEntry> entry = parseHistoryLine(*line); entry && entry->capture == wanted) return entry;
  return std::nullopt;
}

std::optional<Tally> sessionTallyOf(const Tally& now, const HistoryEntry& before) {
  const std::optional<uint64_t> hits = countOf(before, "hits"), crits = countOf(before, "criticals"),
                                misses = countOf(before, "misses");
  const auto damageText = before.values.find("damage");
  if (!hits || !crits || !misses || damageText == before.values.end()) return std::nullopt;
  const std::optional<services::ExactSum> damage = services::ExactSum::fromText(damageText->second);
  if (!damage || *hits > now.hits || *crits > now.crits || *misses > now.misses) return std::nullopt;
  Tally session{now.hits - *hits, now.crits - *crits, now.misses - *misses, now.damageTotal};
  session.damageTotal.subtract(*damage);
  return session;
}

std::string sessionJson(const Tally& session, const AnalyzerConfig& config) {
  using services::WorkReal;
  const WorkReal hits = static_cast<WorkReal>(session.hits), crits = static_cast<WorkReal>(session.crits),
                 misses = static_cast<WorkReal>(session.misses), damage = session.damageTotal.toReal();
  std::string json = "{" + countsJsonFields(session).substr(2);
  json += ", \"accuracy\": " + figureOrNull([&] {
    return services::toSingle(services::divideReal((hits + crits) * 100, (hits + crits) + misses));
  });
  json += ", \"critPercent\": " +
          figureOrNull([&] { return services::toSingle(services::divideReal(crits, hits) * 100); });
  json += ", \"damagePerSwing\": " +
          figureOrNull([&] { return services::toSingle(services::divideReal(damage, (hits + crits) + misses)); });
  json += ", \"damagePerHit\": " +
          figureOrNull([&] { return services::toSingle(services::divideReal(damage, hits + crits)); });
  json += ", \"damagePerRound\": " + figureOrNull([&] {
    const Single perSwing = services::toSingle(services::divideReal(damage, (hits + crits) + misses));
    return services::toSingle(WorkReal(perSwing) * WorkReal(config.swingsPerRound));
  });
  return json + "}";
}

std::optional<std::string> sessionJsonOf(const RunState& state, std::string_view configuration) {
  const std::optional<HistoryEntry> before = lastHistoryEntry(historyCaptureName(state));
  if (!before || before->configuration != configuration) return std::nullopt;
  // The same file: a capture removed and recorded anew under its name is
  // another capture.
  if (countOf(*before, "inode") != state.captureFile.inode) return std::nullopt;
  const std::optional<Tally> session = sessionTallyOf(state.tally, *before);
  if (!session) return std::nullopt;
  return sessionJson(*session, state.config);
}

std::string configurationChecksum() {
  const std::optional<std::string> bytes = services::readSmallFile(kConfigFileName.data(), size_t{1} << 20);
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
  std::string line = "{\"time\": " + jsonString(time) + ", " +
                     figuresJsonFields(historyCaptureName(state), state.linesRead, state.tally, state.stats);
  line += ", \"keptBytes\": " + std::to_string(state.workWritten.length);
  line += ", \"inode\": " + std::to_string(state.captureFile.inode);
  line += ", \"configuration\": " + jsonString(configuration);
  if (const std::optional<std::string> session = sessionJsonOf(state, configuration))
    line += ", \"session\": " + *session;
  line += "}";
  return line;
}

namespace {

// A text of the history as it may be shown: control bytes as '?', those
// of 128 to 159 (which a terminal may take as ESC and a letter) too, in
// UTF-8 as the history writes them.
std::string shown(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool highControl =
        byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0 &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80;
    if (highControl) ++i;
    out += byte < 32 || byte == 127 || highControl ? '?' : text[i];
  }
  return out;
}

std::string padLeft(std::string_view text, size_t width) {
  return text.size() >= width ? std::string(text) : std::string(width - text.size(), ' ') + std::string(text);
}

// One row of the table: the values of the session, or of all the lines.
struct SessionRow {
  std::string capture, time;
  bool whole = false;  // no session: the figures of all the capture's lines
  std::map<std::string, std::string, std::less<>> values;
  double perRound = 0;
};

constexpr size_t kBarWidth = 17;
constexpr size_t kMostRows = 40;

}  // namespace

std::string historyTableOf(const std::vector<std::string>& lines) {
  std::vector<SessionRow> rows;
  for (const std::string& line : lines) {
    std::optional<HistoryEntry> entry = parseHistoryLine(line);
    if (!entry) continue;
    SessionRow row{entry->capture, "", true, entry->values, 0};
    const auto time = entry->values.find("time");
    if (time != entry->values.end()) {
      row.time = time->second.substr(0, 16);
      if (row.time.size() > 10 && row.time[10] == 'T') row.time[10] = ' ';
    }
    if (const auto session = entry->values.find("session"); session != entry->values.end()) {
      ObjectReader reader{session->second};
      if (auto values = reader.object()) {
        row.values = std::move(*values);
        row.whole = false;
      }
    }
    const auto perRound = row.values.find("damagePerRound");
    if (perRound != row.values.end()) row.perRound = std::strtod(perRound->second.c_str(), nullptr);
    // A figure no run writes (an infinity, a NaN: a line edited or torn)
    // draws no bar and scales no other.
    if (!std::isfinite(row.perRound)) row.perRound = 0;
    rows.push_back(std::move(row));
  }
  if (rows.empty()) return "No sessions in quenfor.hist yet: each run that rotates the capture adds one.\n";
  const size_t total = rows.size();
  if (rows.size() > kMostRows) rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(kMostRows));
  double most = 0;
  for (const SessionRow& row : rows) most = std::max(most, row.perRound);
  std::string out = "Sessions in quenfor.hist";
  // Within 80 columns either way.
  if (total > rows.size())
    out += " (the last " + std::to_string(rows.size()) + " of " + std::to_string(total) + ")";
  else
    out += ", one a rotating run";
  out += "; * all lines so far\n";
  out += "Time (UTC)         Swings   Hits Crits Misses  Acc %  Dmg/Rnd  Damage/Round\n";
  std::string capture;
  bool first = true;
  for (const SessionRow& row : rows) {
    if (first || row.capture != capture) out += "Capture " + shown(row.capture) + "\n";
    first = false;
    capture = row.capture;
    // A number wider than its column is fitted to it as the -t tables fit
    // theirs (thousands, millions, ...), so that every row keeps to 80
    // columns and its cells under their headings.
    auto value = [&](std::string_view key, size_t width) {
      const auto found = row.values.find(key);
      std::string text = found == row.values.end() || found->second == "null" ? "-" : shown(found->second);
      if (text.size() > width) {
        char* end = nullptr;
        const double number = std::strtod(text.c_str(), &end);
        if (end == text.c_str() + text.size()) text = fittedNumber(number, width);
      }
      return " " + padLeft(text, width);
    };
    std::string line = shown(row.time);
    line.resize(16, ' ');
    line += row.whole ? '*' : ' ';
    line += value("swings", 7) + value("hits", 6) + value("criticals", 5) + value("misses", 6) +
            value("accuracy", 6) + value("damagePerRound", 8) + " ";
    if (most > 0 && row.perRound > 0)
      line += std::string(std::max<long>(1, std::lround(kBarWidth * (row.perRound / most))), '#');
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

std::string historyTable() {
  const std::optional<std::vector<std::string>> lines = historyTailLines();
  // Two lines, each within 80 columns, as the table is.
  if (!lines)
    return "No sessions yet: there is no quenfor.hist in this directory.\n"
           "Each run that rotates the capture adds a line to it.\n";
  return historyTableOf(*lines);
}

}  // namespace analyzer
