/*
 * Turns a run's finished figures into text, once as a report for the console and channel 1 and
 * once as JSON. The report path stores the damage per round in the caller's stats, forms the five
 * figure lines once and sends the same lines to both places, so screen and file can't differ. The
 * JSON path only reads the tally and the stats, so the damage per round must already be in them.
 * Its functions build on each other: the counts are added to the fields of the figures, and those
 * are put in braces for a whole object.
 */
#include "analyzer/report.h"


#include "analyzer/tally.h"
#include "console/console.h"
#include "numbers/number_text.h"
#include "files/text_channel.h"

namespace analyzer {

namespace {

inline constexpr std::string_view kStatsSuffix = "'s stats:";

// Pairs figures and templates by index alone, so the order here must stay that of
// kReportTemplates. damagePerRound must be set before the call.
std::array<std::string, 5> figureLines(const CombatStats& stats) {
  const std::array<Single, 5> figures = {stats.accuracy, stats.critPercent, stats.damagePerSwing,
                                         stats.damagePerHit, stats.damagePerRound};
  std::array<std::string, 5> lines;
  for (size_t i = 0; i < lines.size(); ++i)
    lines[i] = services::templateLineText(kReportTemplates[i], figures[i]);
  return lines;
}

}  // namespace

void writeReport(services::ConsoleState& console, const AnalyzerConfig& config, CombatStats& stats,
                 bool keepFile) {
  services::checkBreak(console);
  // Formed before the report file is opened, so an overflow here leaves the
  // previous report as it was.
  stats.damagePerRound = damagePerRoundOf(stats, config);
  const std::array<std::string, 5> lines = figureLines(stats);

  services::checkBreak(console);
  services::openChannel(1, kReportFileName, keepFile ? services::ChannelMode::Write : services::ChannelMode::Discard,
                        {}, services::LineEnds::CrLf, services::attendantOf(console));

  // The console gets the whole report before anything is written to channel 1.
  services::checkBreak(console);
  services::printItem(console, config.characterName);
  services::printItem(console, kStatsSuffix);
  services::endLine(console);
  services::endLine(console);
  for (const std::string& line : lines) {
    services::printItem(console, line);
    services::endLine(console);
  }

  services::checkBreak(console);
  // writeText leaves the line open, so the name and the suffix written next share one line, as on
  // the console.
  services::writeText(1, config.characterName);
  services::writeLine(1, kStatsSuffix);
  services::writeLine(1, "");
  for (const std::string& line : lines) services::writeLine(1, line);

  services::checkBreak(console);
  services::closeChannel(1);
}

}  // namespace analyzer

namespace analyzer {

namespace {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool isUtf8(std::string_view bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    size_t extra = 0;
    unsigned low = 0x80, high = 0xbf;  // the range of the byte after the lead
    if (lead < 0x80) {
      ++at;
      continue;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      extra = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      extra = 2;
      // The narrowed second byte shuts out what the lead alone would let through: e0 80 80 is
      // overlong, ed a0 80 is the surrogate U+D800, and f4 90 80 80 would be U+110000.
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      extra = 3;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    } else {
      return false;
    }
    // The last byte of the sequence is at `at + extra`, so a sequence cut off by the end of the
    // text fails here, before the loop reads past it.
    if (at + extra >= bytes.size()) return false;
    for (size_t i = 1; i <= extra; ++i) {
      const auto next = static_cast<unsigned char>(bytes[at + i]);
      if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf)) return false;
    }
    at += extra + 1;
  }
  return true;
}

void appendEscaped(std::string& out, unsigned code) {
  constexpr char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out += kHex[code >> 4];
  out += kHex[code & 15];
}

}  // namespace

std::string jsonString(std::string_view bytes) {
  // Decided once for the whole text: a single malformed sequence makes every byte above 127 be
  // converted on its own, even those that form valid sequences.
  const bool utf8 = isUtf8(bytes);
  std::string out = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      appendEscaped(out, byte);
    } else if (byte >= 0x80 && !utf8) {
      // A byte above 127 as the character of the same number, in UTF-8.
      out += static_cast<char>(0xc0 | (byte >> 6));
      // For example, a lone e9 becomes c3 a9.
      out += static_cast<char>(0x80 | (byte & 0x3f));
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string jsonFigure(Single figure) {
  // The report's rounding with room for every digit a Single can have.
  std::string text = services::templateLineText("########################################.##", figure);
  // The template pads on the left with blanks, which are cut so that the number follows its key
  // directly.
  text.erase(0, text.find_first_not_of(' '));
  return text;
}

std::string figuresJsonFields(std::string_view captureName, uint64_t linesRead, const Tally& tally,
                              const CombatStats& stats) {
  std::string json = "\"capture\": " + jsonString(captureName);
  json += ", \"lines\": " + std::to_string(linesRead);
  json += countsJsonFields(tally);
  json += ", \"accuracy\": " + jsonFigure(stats.accuracy);
  json += ", \"critPercent\": " + jsonFigure(stats.critPercent);
  json += ", \"damagePerSwing\": " + jsonFigure(stats.damagePerSwing);
  json += ", \"damagePerHit\": " + jsonFigure(stats.damagePerHit);
  json += ", \"damagePerRound\": " + jsonFigure(stats.damagePerRound);
  return json;
}

// Begins with a comma, so it can only follow another field. Swings are the sum of the three kinds:
// 6 hits, 1 critical and 3 misses give 10.
std::string countsJsonFields(const Tally& tally) {
  std::string json = ", \"swings\": " + std::to_string(tally.hits + tally.crits + tally.misses);
  json += ", \"hits\": " + std::to_string(tally.hits);
  json += ", \"criticals\": " + std::to_string(tally.crits);
  json += ", \"misses\": " + std::to_string(tally.misses);
  json += ", \"damage\": " + tally.damageTotal.text();
  return json;
}

std::string figuresAsJson(std::string_view captureName, uint64_t linesRead, const Tally& tally,
                          const CombatStats& stats) {
  // Nothing is put between the version key and the first field, so kJsonVersionKey has to bring
  // its own separator.
  return "{" + std::string(kJsonVersionKey) + figuresJsonFields(captureName, linesRead, tally, stats) + "}";
}

}  // namespace analyzer
