#include "analyzer/error_handler.h"

#include "services/console.h"
#include "services/number_text.h"

namespace analyzer {

void handleError(services::ConsoleState& console, std::string_view captureName, int16_t errorNumber) {
  // From here on the program has failed, however it ends.
  console.endStatus = 1;
  if (errorNumber == services::kFileNotFound) {
    services::printItem(console, "Couldn't find capture file: ");
    services::printItem(console, captureName);
  } else {
    services::printItem(console, "Unrecoverable error #");
    services::printItem(console, services::integerItemText(errorNumber));
  }
  services::endLine(console);
  services::endLine(console);
  services::printItem(console, "Hit any key to continue..");
  services::endLine(console);
  services::presentConsole(console);
  while (true) {
    services::checkBreak(console);
    if (!services::readKeyNoWait(console).empty()) break;
    services::waitForInput(console, 100);
  }
  services::endProgram(console, console.endStatus);
}

}  // namespace analyzer
