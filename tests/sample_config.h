#pragma once
// The markers of the usual configuration, for the tests of the passes and
// their rules.

#include "analyzer/run_state.h"

inline analyzer::AnalyzerConfig sampleConfig() {
  analyzer::AnalyzerConfig config;
  config.hitMarker = "You hit";
  config.critMarker = "You CRIT";
  config.missMarker = "You miss";
  return config;
}
