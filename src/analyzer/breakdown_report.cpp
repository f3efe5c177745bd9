/*
 * Turns the counts of a run's opponents and attacks into two outputs, text tables and JSON keys.
 * Both start from the same rows and call figuresOf for the ratios, so a figure missing in one is
 * missing in the other: "-" in a table, null in JSON. They part at the writing: the tables squeeze
 * each value into a fixed column, while the JSON has no width to keep. The tables are driven by
 * Column records, which addTable walks once for the heading and once more for each row.
 */
#include "analyzer/breakdown_report.h"

#include <array>
#include <charconv>
#include <cmath>

#include "analyzer/report.h"
#include "host/failure.h"
#include "numbers/exact_sum.h"
#include "numbers/real_math.h"

namespace analyzer {

using services::WorkReal;

namespace {

// A figure formed by `form`, unset where forming it fails.
template <typename Form>
std::optional<Single> figureOrNone(Form&& form) {
  // The rounding to a single stays inside the try along with form(), so a quotient that forms but
  // lies beyond the single range also ends as unset. Only services::Failure is caught; another
  // exception passes through.
  try {
    return services::toSingle(form());
  } catch (const services::Failure&) {
    return std::nullopt;
  }
}

}  // namespace

// With 3 hits, 1 critical, 5 swings and 40 damage: accuracy (3 + 1) * 100 / 5 = 80, damage per
// swing 8, damage per hit 40 / 4 = 10. Each figure is formed by itself, so a zero divisor in one
// leaves the others set.
RowFigures figuresOf(const BreakdownCounts& counts) {
  const WorkReal hits = static_cast<WorkReal>(counts.hits), crits = static_cast<WorkReal>(counts.crits);
  const WorkReal swings = static_cast<WorkReal>(counts.swings()), damage = counts.damage.toReal();
  RowFigures figures;
  figures.accuracy = figureOrNone([&] { return services::divideReal((hits + crits) * 100, swings); });
  // Criticals are measured against ordinary hits, not against all that landed: 1 critical beside 3
  // hits gives 33.33, not 25, and the result can pass 100.
  figures.critPercent = figureOrNone([&] { return services::divideReal(crits, hits) * 100; });
  figures.damagePerSwing = figureOrNone([&] { return services::divideReal(damage, swings); });
  figures.damagePerHit = figureOrNone([&] { return services::divideReal(damage, hits + crits); });
  return figures;
}

std::string cellText(std::string_view text, size_t width) {
  // The test on width keeps width - 2 from wrapping round, as size_t is unsigned. A long text
  // becomes "." at width 1 and nothing at width 0.
  std::string cell(text.size() > width ? text.substr(0, width >= 2 ? width - 2 : 0) : text);
  for (char& c : cell)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  if (text.size() > width) cell.append(std::min<size_t>(width, 2), '.');
  return cell;
}

namespace {

// `value` by std::to_chars in `format` with `precision` decimals.
std::string charsOf(double value, std::chars_format format, int precision) {
  // The longest finite double in fixed form with two decimals takes 313 characters (sign, 309
  // digits, point, two decimals), so 512 holds whatever fittedNumber asks for.
  char text[512];
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value, format, precision);
  if (result.ec != std::errc()) return "?";
  return std::string(text, result.ptr);
}

}  // namespace

// Tries ever shorter forms and returns the first that fits. At width 6, 1234.56 is too long as
// "1234.50"-style text of 7 characters and becomes "1235"; 1234567 becomes "1235k".
std::string fittedNumber(double value, size_t width, bool decimals) {
  if (!std::isfinite(value)) return "?";
  decimals = decimals || value != std::trunc(value);
  std::string text = charsOf(value, std::chars_format::fixed, decimals ? 2 : 0);
  if (text.size() <= width) return text;
  text = charsOf(value, std::chars_format::fixed, 0);
  if (text.size() <= width) return text;
  static constexpr std::array<char, 6> kSuffixes = {'k', 'M', 'G', 'T', 'P', 'E'};
  double scaled = value;
  // Rounding can lengthen a form, so each is measured after it is written: at width 4, 999999
  // gives "1000k", which is too long, and then "1M".
  for (const char suffix : kSuffixes) {
    scaled /= 1000;
    text = charsOf(scaled, std::chars_format::fixed, 0) + suffix;
    if (text.size() <= width) return text;
  }
  // This last form is returned unmeasured. A value such as 1e30 gives "1e+30", which just fills
  // the 5 characters that the narrowest column leaves.
  return charsOf(value, std::chars_format::scientific, 0);
}

namespace {

// One column of a table: its heading, its width (a number column's
// includes the blank before it) and the text of a row's cell.
struct Column {
  std::string_view heading;
  size_t width;
  // A plain function pointer, which the captureless lambdas below convert to, so that the columns
  // can be constexpr. It is given the full column width and must itself leave one character for
  // the blank.
  std::string (*cell)(const BreakdownRow& row, const RowFigures& figures, size_t width);
};

// Two decimals are asked for even when the figure is whole, so 80 shows as "80.00". "100.00"
// exactly fills the 6 characters of the accuracy column.
std::string figureCell(const std::optional<Single>& figure, size_t width) {
  return figure ? fittedNumber(*figure, width - 1, true) : "-";
}

constexpr Column kSwings{"Swings", 7, [](const BreakdownRow& row, const RowFigures&, size_t width) {
                           return fittedNumber(static_cast<double>(row.counts.swings()), width - 1);
                         }};
constexpr Column kHits{"Hits", 6, [](const BreakdownRow& row, const RowFigures&, size_t width) {
                         return fittedNumber(static_cast<double>(row.counts.hits), width - 1);
                       }};
constexpr Column kCrits{"Crits", 6, [](const BreakdownRow& row, const RowFigures&, size_t width) {
                          return fittedNumber(static_cast<double>(row.counts.crits), width - 1);
                        }};
constexpr Column kMisses{"Misses", 7, [](const BreakdownRow& row, const RowFigures&, size_t width) {
                           return fittedNumber(static_cast<double>(row.counts.misses), width - 1);
                         }};
constexpr Column kDamage{"Damage", 9, [](const BreakdownRow& row, const RowFigures&, size_t width) {
                           return fittedNumber(static_cast<double>(row.counts.damage.toReal()), width - 1);
                         }};
constexpr Column kAccuracy{"Acc %", 7, [](const BreakdownRow&, const RowFigures& figures, size_t width) {
                             return figureCell(figures.accuracy, width);
                           }};
constexpr Column kPerSwing{"Dmg/Swing", 10, [](const BreakdownRow&, const RowFigures& figures, size_t width) {
                             return figureCell(figures.damagePerSwing, width);
                           }};
constexpr Column kLargest{"Largest", 8, [](const BreakdownRow& row, const RowFigures&, size_t width) {
                            return row.counts.largest() ? fittedNumber(*row.counts.largest(), width - 1) : "-";
                          }};

// The opponents' name column and the attacks' (which leaves room for the
// largest damage): 79 characters a line either way.
constexpr size_t kOpponentNameWidth = 27;
// The seven shared columns add up to 52: 27 + 52 = 79 for opponents, and 19 + 52 + 8 (kLargest) =
// 79 for attacks. Widening a column means taking as much from both name widths.
constexpr size_t kAttackNameWidth = 19;

std::string padded(std::string text, size_t width, bool right) {
  // A text that is too long is returned whole, not cut, and would push the rest of its line to the
  // right; names are therefore cut by cellText first.
  if (text.size() >= width) return text;
  const std::string blanks(width - text.size(), ' ');
  return right ? blanks + text : text + blanks;
}

void addTable(std::vector<std::string>& lines, std::string_view nameHeading, size_t nameWidth,
              std::span<const Column> columns, const std::vector<BreakdownRow>& rows) {
  std::string heading = padded(std::string(nameHeading), nameWidth, false);
  for (const Column& column : columns) heading += padded(std::string(column.heading), column.width, true);
  lines.push_back(heading);
  for (const BreakdownRow& row : rows) {
    const RowFigures figures = figuresOf(row.counts);
    std::string line = padded(cellText(row.name, nameWidth), nameWidth, false);
    for (const Column& column : columns) line += padded(column.cell(row, figures, column.width), column.width, true);
    lines.push_back(line);
  }
}

}  // namespace

std::vector<std::string> breakdownLines(const Breakdown& breakdown, const AnalyzerConfig& config) {
  std::vector<std::string> lines;
  if (breakdown.byOpponent) {
    const std::array<Column, 7> columns = {kSwings, kHits, kCrits, kMisses, kDamage, kAccuracy, kPerSwing};
    addTable(lines, "Opponent", kOpponentNameWidth, columns, breakdown.opponents.rows());
  } else {
    lines.emplace_back("No opponents: quenfor.cfg has no Target after: line.");
  }
  // Added in both cases, so the attacks table stands apart from the opponents table or from the
  // line that replaces it.
  lines.emplace_back();
  const std::array<Column, 8> columns = {kSwings, kHits,     kCrits,    kMisses,
                                         kDamage, kAccuracy, kPerSwing, kLargest};
  addTable(lines, "Attack", kAttackNameWidth, columns, breakdown.attackRows(config));
  return lines;
}

void showBreakdown(services::ConsoleState& console, const Breakdown& breakdown, const AnalyzerConfig& config) {
  for (const std::string& line : breakdownLines(breakdown, config)) {
    services::printItem(console, line);
    services::endLine(console);
  }
}

namespace {

std::string jsonCountOf(uint64_t count) { return std::to_string(count); }

// A single's exact value in plain digits, as the damage totals are written:
// a row of one hit then reads the same for its damage and its largest (the
// shortest digits that give the single back, 1e-40, are another number to
// a reader that takes them as a double).
std::string jsonSingle(Single value) {
  // JSON has no way to write an infinity or a NaN as a number.
  if (!std::isfinite(value)) return "null";
  services::ExactSum exact;
  exact.add(value);
  return exact.text();
}

std::string jsonFigureOrNull(const std::optional<Single>& figure) { return figure ? jsonFigure(*figure) : "null"; }

// The switch has no default, so a compiler can warn here when a LineKind is added.
std::string_view kindName(LineKind kind) {
  switch (kind) {
    case LineKind::Hit: return "hit";
    case LineKind::Critical: return "critical";
    case LineKind::Miss: return "miss";
    case LineKind::None: break;
  }
  return "none";
}

std::string jsonRows(const std::vector<BreakdownRow>& rows, bool withKind) {
  std::string json = "[";
  for (const BreakdownRow& row : rows) {
    const BreakdownCounts& counts = row.counts;
    const RowFigures figures = figuresOf(counts);
    // The text is longer than the opening "[" only once a row has been written, so the first row
    // gets no comma and no rows give "[]".
    if (json.size() > 1) json += ", ";
    json += "{\"name\": " + jsonString(row.name);
    if (withKind) json += ", \"kind\": \"" + std::string(kindName(row.kind)) + "\"";
    json += ", \"swings\": " + jsonCountOf(counts.swings());
    json += ", \"hits\": " + jsonCountOf(counts.hits);
    json += ", \"criticals\": " + jsonCountOf(counts.crits);
    json += ", \"misses\": " + jsonCountOf(counts.misses);
    json += ", \"damage\": " + counts.damage.text();
    json += ", \"largestDamage\": " + (counts.largest() ? jsonSingle(*counts.largest()) : std::string("null"));
    json += ", \"accuracy\": " + jsonFigureOrNull(figures.accuracy);
    json += ", \"critPercent\": " + jsonFigureOrNull(figures.critPercent);
    json += ", \"damagePerSwing\": " + jsonFigureOrNull(figures.damagePerSwing);
    json += ", \"damagePerHit\": " + jsonFigureOrNull(figures.damagePerHit);
    json += "}";
  }
  return json + "]";
}

}  // namespace

// The result begins with a comma and has no braces, so it must be appended inside an open JSON
// object that already holds a key.
std::string breakdownJsonKeys(const Breakdown& breakdown, const AnalyzerConfig& config) {
  std::string json;
  if (breakdown.byOpponent) json += ", \"opponents\": " + jsonRows(breakdown.opponents.rows(), false);
  json += ", \"attacks\": " + jsonRows(breakdown.attackRows(config), true);
  return json;
}

}  // namespace analyzer
