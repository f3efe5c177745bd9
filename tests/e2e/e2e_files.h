#pragma once
// The configuration file that the end-to-end tests give the program.

#include <string>

inline const std::string kConfig =
    "Character name:\r\nKestrel\r\n\r\nHit marker:\r\nYou hit\r\n\r\nCritical hit marker:\r\n"
    "You CRITICALLY hit\r\n\r\nMiss marker:\r\nYou miss\r\n\r\nSwings per round:\r\n3\r\n";

// Five lines of a capture, repeated to make one of any size: a room, a hit
// behind a prompt, chat, a miss and a critical (3 swings, 40 damage).
inline const std::string kCaptureBlock =
    "The Great Hall stretches before you, its banners torn.\r\n"
    "<312hp 140m> You hit the goblin for 10 damage!\r\n"
    "Gandor tells you, 'Meet me at the gate.'\r\n"
    "You miss the goblin.\r\n"
    "You CRITICALLY hit the goblin for 30 damage!\r\n";
