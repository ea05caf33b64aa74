// The subcommands of calibtool that work with a ChArUco target: "board" draws a printable
// target, "fit" makes a calibration file from images of it.
#pragma once

namespace pralix::calibtool {

// True when command is "board" or "fit".
bool isTargetCommand(const char* command);

// Runs "board" or "fit" with the arguments after the command word. Returns the exit status:
// 0 done, 1 the fit failed (too few corners, ill-conditioned), 2 usage, unreadable image or
// file error.
int runTargetCommand(const char* command, int argc, char** argv);

// The usage lines of the target commands.
const char* targetUsage();

}  // namespace pralix::calibtool
