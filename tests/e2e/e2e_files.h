#pragma once
// The configuration file that the end-to-end tests give the program.

#include <string>

inline const std::string kConfig =
    "Character name:\r\nKestrel\r\n\r\nHit marker:\r\nYou hit\r\n\r\nCritical hit marker:\r\n"
    "You CRITICALLY hit\r\n\r\nMiss marker:\r\nYou miss\r\n\r\nSwings per round:\r\n3\r\n";
