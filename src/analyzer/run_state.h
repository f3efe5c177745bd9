#pragma once
// The records of one run and the run state that the driver owns. Every number
// the analyzer keeps is a Single; the phases meet only through RunState.

#include <cstdint>
#include <string>

#include "services/real_math.h"

namespace analyzer {

using services::Single;

// What quenfor.cfg says: whose figures these are and how the game words
// that character's combat lines.
struct AnalyzerConfig {
  std::string characterName;
  std::string hitMarker;
  std::string critMarker;
  std::string missMarker;
  Single swingsPerRound = 0;
};

// The kind of a combat line, decided by the first marker (in the order hit,
// critical, miss) that the line holds.
enum class LineKind { Hit, Critical, Miss, None };
// The passes take a kind's value as its rank in that order (the batch
// search's kinds still in question, the tally's counts).
static_assert(static_cast<int>(LineKind::Hit) == 0 && static_cast<int>(LineKind::Critical) == 1 &&
              static_cast<int>(LineKind::Miss) == 2 && static_cast<int>(LineKind::None) == 3);

// The counts of the tally pass and the damage it summed.
struct Tally {
  Single hits = 0;
  Single crits = 0;
  Single misses = 0;
  Single damageTotal = 0;
};

// The five figures of the report.
struct CombatStats {
  Single accuracy = 0;
  Single critPercent = 0;
  Single damagePerSwing = 0;
  Single damagePerHit = 0;
  Single damagePerRound = 0;
};

struct RunState {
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
};

}  // namespace analyzer
