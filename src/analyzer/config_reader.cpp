#include "analyzer/config_reader.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "console/console.h"
#include "host/failure.h"
#include "host/letter_case.h"
#include "numbers/number_parse.h"
#include "numbers/real_math.h"
#include "files/text_channel.h"

namespace analyzer {

namespace {

enum class Extension {
  HitMarker,
  CritMarker,
  MissMarker,
  DamageAfter,
  KindsInOrder,
  IgnoreLinesHolding,
  TargetAfter,
  TargetBefore,
  LineEnds,
};

struct ExtensionName {
  std::string_view name;
  Extension extension;
};

constexpr std::array<ExtensionName, 9> kExtensionNames = {{
    {"Hit marker", Extension::HitMarker},
    {"Critical marker", Extension::CritMarker},
    {"Miss marker", Extension::MissMarker},
    {"Damage after", Extension::DamageAfter},
    {"Kinds in order", Extension::KindsInOrder},
    {"Ignore lines holding", Extension::IgnoreLinesHolding},
    {"Target after", Extension::TargetAfter},
    {"Target before", Extension::TargetBefore},
    {"Line ends", Extension::LineEnds},
}};

// Words that only a line meant as an extension line would hold in its name
// (with their plurals: "Misses: You miss" means a marker as surely as
// "Miss:" does): such a line that no name spells is a mistyped one.
constexpr std::array<std::string_view, 19> kExtensionWords = {
    "hit",  "hits",   "crit",    "crits", "critical", "criticals", "miss",  "misses", "marker", "markers",
    "damage", "dmg",  "target", "targets", "kind",    "kinds",     "ignore", "line",   "lines",
};

using services::equalIgnoringCase;
using services::lowerAscii;

bool isLetter(char c) { return lowerAscii(c) >= 'a' && lowerAscii(c) <= 'z'; }

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The blank-separated words of `text`, or nothing when it holds anything
// but letters and blanks.
std::vector<std::string_view> letterWords(std::string_view text) {
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || isLetter(c); })) return {};
  std::vector<std::string_view> words;
  size_t at = text.find_first_not_of(' ');
  while (at != std::string_view::npos) {
    const size_t end = std::min(text.find(' ', at), text.size());
    words.push_back(text.substr(at, end - at));
    at = text.find_first_not_of(' ', end);
  }
  return words;
}

// The number of letters to insert, remove or change to make `a` into `b`
// (letter case aside); both are short names.
size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const size_t change = diagonal + (lowerAscii(a[i - 1]) == lowerAscii(b[j - 1]) ? 0 : 1);
      row[j] = std::min({change, above + 1, row[j - 1] + 1});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Whether a name no extension spells looks meant as one: one to four words
// of letters that hold a word of combat lines' configuration, or a name
// within two letters of an extension's name.
bool looksMistyped(std::string_view name) {
  const std::vector<std::string_view> words = letterWords(name);
  if (words.empty() || words.size() > 4) return false;
  for (const std::string_view word : words)
    for (const std::string_view known : kExtensionWords)
      if (equalIgnoringCase(word, known)) return true;
  for (const ExtensionName& known : kExtensionNames)
    if (editDistance(trimBlanks(name), known.name) <= 2) return true;
  return false;
}

std::optional<LineKind> kindNamed(std::string_view word) {
  if (equalIgnoringCase(word, "hit")) return LineKind::Hit;
  if (equalIgnoringCase(word, "critical")) return LineKind::Critical;
  if (equalIgnoringCase(word, "miss")) return LineKind::Miss;
  return std::nullopt;
}

// "hit, critical, miss" in any order and letter case, blanks around the
// words aside.
std::optional<std::array<LineKind, 3>> kindOrderOf(std::string_view value) {
  std::array<LineKind, 3> order{};
  size_t count = 0;
  bool seen[3] = {false, false, false};
  while (true) {
    const size_t comma = value.find(',');
    const std::optional<LineKind> kind = kindNamed(trimBlanks(value.substr(0, comma)));
    if (!kind || count == 3 || seen[static_cast<int>(*kind)]) return std::nullopt;
    seen[static_cast<int>(*kind)] = true;
    order[count++] = *kind;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  if (count != 3) return std::nullopt;
  return order;
}

// Takes a value into `config`; gives the reason when it cannot be used.
std::string addValue(Extension extension, std::string_view value, int lineNumber, AnalyzerConfig& config) {
  switch (extension) {
    case Extension::HitMarker: config.moreHitMarkers.emplace_back(value); break;
    case Extension::CritMarker: config.moreCritMarkers.emplace_back(value); break;
    case Extension::MissMarker: config.moreMissMarkers.emplace_back(value); break;
    case Extension::DamageAfter: config.damageTexts.push_back({std::string(value), lineNumber}); break;
    case Extension::KindsInOrder: {
      const std::optional<std::array<LineKind, 3>> order = kindOrderOf(value);
      if (!order) return "\"" + std::string(value) + "\" is no order of the kinds; write hit, critical and miss, " +
                          "each once, with commas between (Kinds in order: critical, hit, miss)";
      if (config.kindOrderLine != 0 && *order != config.kindOrder)
        return "the kinds were given another order on line " + std::to_string(config.kindOrderLine) +
               "; keep one \"Kinds in order:\" line";
      config.kindOrder = *order;
      config.kindOrderLine = lineNumber;
      break;
    }
    case Extension::IgnoreLinesHolding: config.ignoreTexts.emplace_back(value); break;
    case Extension::TargetAfter: config.targetAfterTexts.emplace_back(value); break;
    case Extension::TargetBefore: config.targetBeforeTexts.emplace_back(value); break;
    case Extension::LineEnds:
      if (!equalIgnoringCase(trimBlanks(value), "LF"))
        return "\"" + std::string(value) + "\" is no line end quenfor knows; write Line ends: LF for lines that " +
               "end in LF alone, or remove the line for CR LF";
      config.lineEndsLf = true;
      break;
  }
  return {};
}

}  // namespace

std::string readExtensionLine(std::string_view line, int lineNumber, AnalyzerConfig& config) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  const std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  for (const ExtensionName& known : kExtensionNames) {
    if (!equalIgnoringCase(name, known.name)) continue;
    const std::string quoted = "\"" + std::string(known.name) + ":\"";
    if (value.empty()) return "nothing follows " + quoted + "; write the text after it, or remove the line";
    if (value.find('\n') != std::string_view::npos)
      return "the line ends in LF alone, so it runs into the next; give the file CR LF line ends";
    return addValue(known.extension, value, lineNumber, config);
  }
  // A heading or a note is ignored; a name meant for an extension but spelt
  // otherwise, with a value after it, would be ignored without a word (and
  // the rotation would drop the lines of a marker so lost), so it is
  // refused. ("Extra markers:" alone is a heading, and "# Hit marker: x" a
  // line put out of use.)
  if (!value.empty() && looksMistyped(name))
    return "\"" + std::string(name) +
           ":\" is no name quenfor knows; write Hit marker:, Critical marker:, Miss marker:, Damage after:, "
           "Kinds in order:, Ignore lines holding:, Target after:, Target before: or Line ends:";
  return {};
}

void readConfig(services::ConsoleState& console, AnalyzerConfig& config, ConfigFault& fault) {
  services::checkBreak(console);
  services::openChannel(1, kConfigFileName, services::ChannelMode::Read, {}, services::LineEnds::CrLf,
                        services::attendantOf(console));
  // Line by line with no end-of-file test: a short file fails on the read
  // that finds nothing left.
  std::string line14;
  for (int lineNumber = 1; lineNumber <= 14; ++lineNumber) {
    services::checkBreak(console);
    std::string line = services::readLine(1);
    switch (lineNumber) {
      case 2: config.characterName = std::move(line); break;
      case 5: config.hitMarker = std::move(line); break;
      case 8: config.critMarker = std::move(line); break;
      case 11: config.missMarker = std::move(line); break;
      case 14: line14 = std::move(line); break;
      default: break;
    }
  }
  services::checkBreak(console);
  config.swingsPerRound = services::toSingle(services::parseNumber(line14));
  // The extension lines, to the file's end.
  std::string line;
  for (int lineNumber = 15;; ++lineNumber) {
    services::checkBreak(console);
    if (services::atEndOfFile(1)) break;
    services::readLine(1, line);
    std::string reason = readExtensionLine(line, lineNumber, config);
    if (!reason.empty()) {
      fault = {lineNumber, std::move(reason)};
      throw services::Failure{kUnusableLine};
    }
  }
  services::checkBreak(console);
  services::closeChannel(1);
}

}  // namespace analyzer
