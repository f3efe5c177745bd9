// quenfor: the program's arguments to the driver, its exit status back.

#include <string>
#include <vector>

#include "analyzer/driver.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return analyzer::runProgram(arguments);
}
