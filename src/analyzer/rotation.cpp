#include "analyzer/rotation.h"

#include "services/console.h"

namespace analyzer {

std::array<std::string, 3> rotationCommands(std::string_view captureName) {
  std::string name(captureName);
  return {"copy " + name + " capture.old", "copy mudtemp " + name, "del mudtemp"};
}

void rotateCapture(services::ConsoleState& console, std::string_view captureName) {
  for (const std::string& commandLine : rotationCommands(captureName)) {
    services::checkBreak(console);
    services::runCommand(console, commandLine);
  }
}

}  // namespace analyzer
