#pragma once
// The names of the program's own files, each spelt here once. All of them
// stand in the current directory, beside the capture or the configuration;
// a capture named like one of them is refused.

#include <string_view>

namespace services {

// The configuration, read at the start of every run.
inline constexpr std::string_view kConfigFileName = "quenfor.cfg";
// The sample configuration, under the documentation's directory.
inline constexpr std::string_view kSampleName = "examples/quenfor.cfg";
// The report of the figures.
inline constexpr std::string_view kReportFileName = "quenfor.dat";
// The work file: the kept lines of the capture, which become its front.
inline constexpr std::string_view kWorkFileName = "mudtemp";
// The copy of the capture as it was before the rotation.
inline constexpr std::string_view kOldCaptureName = "capture.old";
// The record of a rotation in progress.
inline constexpr std::string_view kRecordName = "quenfor.rot";
// The history of rotations, one line each.
inline constexpr std::string_view kHistoryName = "quenfor.hist";
// What a copy is written under until it is whole: the target's name and this.
inline constexpr std::string_view kPartSuffix = ".part";
// What marks a rotation beside a capture in another directory: the capture's
// name and this.
inline constexpr std::string_view kMarkSuffix = ".rot";

}  // namespace services
