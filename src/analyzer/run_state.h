#pragma once
// The records of one run and the run state that the driver owns. The numbers
// the analyzer keeps are Singles, but for its counts (exact whole numbers)
// and the damage total (an exact sum); the phases meet only through RunState.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/checksum.h"
#include "files/line_rule.h"
#include "host/host_calls.h"
#include "numbers/exact_sum.h"
#include "numbers/real_math.h"

namespace analyzer {

using services::Single;

// A text after which a hit line states its damage ("Damage after:" in
// quenfor.cfg), with the number of the line that gave it.
struct DamageText {
  std::string text;
  int lineNumber = 0;
};

// The kind of a combat line, decided by the first marker (in the order hit,
// critical, miss, or the configuration's own order) that the line holds.
enum class LineKind { Hit, Critical, Miss, None };
// The passes take a kind's value as its rank in the order hit, critical,
// miss (the batch search's kinds still in question, the tally's counts).
static_assert(static_cast<int>(LineKind::Hit) == 0 && static_cast<int>(LineKind::Critical) == 1 &&
              static_cast<int>(LineKind::Miss) == 2 && static_cast<int>(LineKind::None) == 3);

inline constexpr std::array<LineKind, 3> kDefaultKindOrder = {LineKind::Hit, LineKind::Critical, LineKind::Miss};

// What quenfor.cfg says: whose figures these are and how the game words
// that character's combat lines. The extension lines after the 14th add
// markers of each kind (after the one of lines 5, 8 and 11), the texts
// after which the damage stands, the order in which the kinds are tried,
// the texts that make a line no combat line, the texts around a line's
// opponent and the capture's line ends; a file of 14 lines leaves them
// empty (and the kinds in the order hit, critical, miss).
struct AnalyzerConfig {
  std::string characterName;
  std::string hitMarker;
  std::string critMarker;
  std::string missMarker;
  Single swingsPerRound = 0;
  std::vector<std::string> moreHitMarkers;
  std::vector<std::string> moreCritMarkers;
  std::vector<std::string> moreMissMarkers;
  // In file order; empty: the damage is read from a line's last ten
  // characters.
  std::vector<DamageText> damageTexts;
  // "Kinds in order:": the order in which a line's kind is tried.
  std::array<LineKind, 3> kindOrder = kDefaultKindOrder;
  int kindOrderLine = 0;  // the line that gave it; 0: none did
  // "Ignore lines holding:": a line holding any of them anywhere is no
  // combat line.
  std::vector<std::string> ignoreTexts;
  // "Target after:" / "Target before:": where a kept line names its
  // opponent.
  std::vector<std::string> targetAfterTexts;
  std::vector<std::string> targetBeforeTexts;
  // "Line ends: LF": the capture's lines end at LF, as a MUD client's own
  // log writes them (a CR right before the LF goes with it).
  bool lineEndsLf = false;
};

// The form of the reading rule by which the capture and the work file are
// read (quenfor.cfg is always read by the CR form), and which byte is a
// lone line end of the capture's own rule.
inline services::LineEnds captureLineEnds(const AnalyzerConfig& config) {
  return config.lineEndsLf ? services::LineEnds::Lf : services::LineEnds::CrLf;
}

// Whether a configuration has more than one marker of any kind.
inline bool hasMoreMarkers(const AnalyzerConfig& config) {
  return !config.moreHitMarkers.empty() || !config.moreCritMarkers.empty() || !config.moreMissMarkers.empty();
}

// The hit and critical lines whose damage no "Damage after:" text gave: the
// line held none of the texts, or no number followed the one it held. Each
// has damage 0.
struct DamageGaps {
  uint64_t withoutText = 0;
  uint64_t withoutNumber = 0;
};

// The counts of the tally pass and the damage it summed: exact at any size
// (each line's damage is a Single, their sum is kept exactly).
struct Tally {
  uint64_t hits = 0;
  uint64_t crits = 0;
  uint64_t misses = 0;
  services::ExactSum damageTotal = {};
  // For each of the configuration's damage texts, whether it gave the
  // damage of some hit or critical line.
  std::vector<bool> damageTextsUsed = {};
  DamageGaps damageGaps = {};
};

// The five figures of the report.
struct CombatStats {
  Single accuracy = 0;
  Single critPercent = 0;
  Single damagePerSwing = 0;
  Single damagePerHit = 0;
  Single damagePerRound = 0;
};

// The phase a run is in, so that a failure can be told in the words of the
// file that phase works on.
enum class RunPhase { Starting, Configuration, Filtering, Tally, Figures, Report, Rotation };

// The number that a line of quenfor.cfg after the 14th raises when it
// cannot be used as it stands ("Illegal function call": an empty marker, a
// mistyped name).
inline constexpr int16_t kUnusableLine = 5;

// Why a line of quenfor.cfg cannot be used: set just before the failure is
// raised, for the error screen. lineNumber 0: no such line.
struct ConfigFault {
  int lineNumber = 0;
  std::string reason;
};

struct RunState {
  RunPhase phase = RunPhase::Starting;
  ConfigFault configFault;
  AnalyzerConfig config;
  std::string captureName;  // empty until chosen
  // The capture's name as the player typed it, before the tail was
  // upper-cased: of files whose names differ only in letter case, it names
  // the one meant.
  std::string typedCaptureName;
  Tally tally;
  CombatStats stats;
  // The offset of the capture's first byte that the filtering pass did not
  // read; the rotation keeps the capture's bytes from there on, raw.
  int64_t captureUnreadFrom = 0;
  // The capture lines the filtering pass read.
  uint64_t linesRead = 0;
  // The file the pass read: the rotation rotates that file or none.
  services::FileIdentity captureFile;
  // What the pass wrote into the work file.
  services::WrittenContent workWritten;
  // The run's notes, each a line beginning "Note: ", shown after the report.
  std::vector<std::string> notes;
  // A sample of the part of the capture the pass read (sampleOfRead).
  std::optional<uint64_t> captureSample;
};

}  // namespace analyzer
