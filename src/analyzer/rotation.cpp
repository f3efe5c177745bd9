/*
 * Rotates the capture by running three command lines in turn: the capture is copied to
 * capture.old, then overwritten with mudtemp, and mudtemp is deleted last.
 */
#include "analyzer/rotation.h"

#include "services/console.h"

namespace analyzer {

std::array<std::string, 3> rotationCommands(std::string_view captureName) {
  std::string name(captureName);
  return {"copy " + name + " capture.old", "copy mudtemp " + name, "del mudtemp"};
}

bool rotateCapture(services::ConsoleState& console, std::string_view captureName, int64_t unreadFrom,
                   std::string_view typedName) {
  const std::array<std::string, 3> commands = rotationCommands(captureName);
  for (size_t i = 0; i < commands.size(); ++i) {
    services::checkBreak(console);
    // The capture's rewrite keeps what the pass did not read.
    std::optional<services::KeptTail> keep;
    if (i == 1) keep = services::KeptTail{unreadFrom};
    // Stopping at the first failure leaves mudtemp undeleted when the rewrite did not succeed.
    if (!services::runCommand(console, commands[i], keep, typedName)) return false;
  }
  return true;
}

}  // namespace analyzer
