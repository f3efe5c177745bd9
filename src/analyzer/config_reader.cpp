#include "analyzer/config_reader.h"

#include <array>

#include "console/console.h"
#include "host/failure.h"
#include "numbers/number_parse.h"
#include "numbers/real_math.h"
#include "files/text_channel.h"

namespace analyzer {

namespace {

enum class Extension { HitMarker, CritMarker, MissMarker, DamageAfter };

struct ExtensionName {
  std::string_view name;
  Extension extension;
};

constexpr std::array<ExtensionName, 4> kExtensionNames = {{
    {"Hit marker", Extension::HitMarker},
    {"Critical marker", Extension::CritMarker},
    {"Miss marker", Extension::MissMarker},
    {"Damage after", Extension::DamageAfter},
}};

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

bool holdsIgnoringCase(std::string_view text, std::string_view word) {
  for (size_t at = 0; at + word.size() <= text.size(); ++at)
    if (equalIgnoringCase(text.substr(at, word.size()), word)) return true;
  return false;
}

bool onlyLettersAndBlanks(std::string_view text) {
  for (const char c : text)
    if (c != ' ' && (lowerAscii(c) < 'a' || lowerAscii(c) > 'z')) return false;
  return true;
}

void addValue(Extension extension, std::string_view value, int lineNumber, AnalyzerConfig& config) {
  switch (extension) {
    case Extension::HitMarker: config.moreHitMarkers.emplace_back(value); break;
    case Extension::CritMarker: config.moreCritMarkers.emplace_back(value); break;
    case Extension::MissMarker: config.moreMissMarkers.emplace_back(value); break;
    case Extension::DamageAfter: config.damageTexts.push_back({std::string(value), lineNumber}); break;
  }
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
    addValue(known.extension, value, lineNumber, config);
    return {};
  }
  // A heading or a note is ignored; a name meant for a marker or the damage
  // but spelt otherwise, with a value after it, would be ignored without a
  // word, so it is refused. ("Extra markers:" alone is a heading, and
  // "# Hit marker: x" a line put out of use.)
  if (!value.empty() && onlyLettersAndBlanks(name) &&
      (holdsIgnoringCase(name, "marker") || holdsIgnoringCase(name, "damage")))
    return "\"" + std::string(name) +
           ":\" is no name quenfor knows; write Hit marker:, Critical marker:, Miss marker: or Damage after:";
  return {};
}

void readConfig(services::ConsoleState& console, AnalyzerConfig& config, ConfigFault& fault) {
  services::checkBreak(console);
  services::openChannel(1, kConfigFileName, services::ChannelMode::Read);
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
