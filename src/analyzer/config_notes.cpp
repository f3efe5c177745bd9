/*
 * Builds the notes of a run as plain strings and delivers them in two ways. runNotes gathers them,
 * damage notes first and the dropped lines last; the resulting list then goes to showNotes for the
 * screen or to withNotes for the JSON, so both carry the same wording in the same order.
 */
#include "analyzer/config_notes.h"

#include "analyzer/config_reader.h"
#include "analyzer/last_kept.h"
#include "analyzer/report.h"
#include "console/console.h"

namespace analyzer {

namespace {

// "1 hit or critical line held", "3 hit or critical lines held".
std::string hitLines(uint64_t count, std::string_view verb) {
  return std::to_string(count) + (count == 1 ? " hit or critical line " : " hit or critical lines ") +
         std::string(verb);
}

}  // namespace

std::vector<std::string> damageNotes(const AnalyzerConfig& config, const Tally& tally) {
  std::vector<std::string> notes;
  if (config.damageTexts.empty()) return notes;
  for (size_t i = 0; i < config.damageTexts.size(); ++i) {
    // A text whose index lies beyond the tally's flags counts as unused and gets its note.
    if (i < tally.damageTextsUsed.size() && tally.damageTextsUsed[i]) continue;
    const DamageText& text = config.damageTexts[i];
    notes.push_back(std::string(kNotePrefix) + "\"Damage after: " + text.text + "\" (" +
                    std::string(kConfigFileName) + " line " + std::to_string(text.lineNumber) +
                    ") gave no kept line's damage");
  }
  if (tally.damageGaps.withoutText > 0)
    notes.push_back(std::string(kNotePrefix) + hitLines(tally.damageGaps.withoutText, "held") +
                    " no \"Damage after:\" text (damage 0)");
  if (tally.damageGaps.withoutNumber > 0)
    notes.push_back(std::string(kNotePrefix) + hitLines(tally.damageGaps.withoutNumber, "had") +
                    " no number after \"Damage after:\" (damage 0)");
  return notes;
}

std::string droppedLinesNote(uint64_t count) {
  return std::string(kNotePrefix) + std::to_string(count) +
         (count == 1 ? " line the last rotation kept is no longer kept; rotating drops it"
                     : " lines the last rotation kept are no longer kept; rotating drops them");
}

std::vector<std::string> runNotes(services::ConsoleState& console, const RunState& state) {
  std::vector<std::string> notes = damageNotes(state.config, state.tally);
  if (const uint64_t dropped = linesNoLongerKept(console, state); dropped > 0)
    notes.push_back(droppedLinesNote(dropped));
  return notes;
}

void showNotes(services::ConsoleState& console, std::span<const std::string> notes) {
  for (const std::string& note : notes) {
    services::checkBreak(console);
    services::printItem(console, note);
    services::endLine(console);
  }
}

// The closing brace is taken off and put back after the new key. It is found only as the very last
// character, so `json` must have no line end after it, and the comma needs a key already in the
// object.
std::string withNotes(std::string json, std::span<const std::string> notes) {
  if (!json.empty() && json.back() == '}') json.pop_back();
  json += ", \"notes\": [";
  for (size_t i = 0; i < notes.size(); ++i) {
    if (i > 0) json += ", ";
    // Notes can hold quotation marks of their own, as those around "Damage after:", so they cannot
    // be pasted in between quotes as they stand.
    json += jsonString(notes[i]);
  }
  json += "]}";
  return json;
}

}  // namespace analyzer
