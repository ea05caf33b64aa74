// The target commands in a build without OpenCV's aruco module (the Windows build).
#include <cstdio>
#include <cstring>

#include "target_commands.h"

namespace pralix::calibtool {

bool isTargetCommand(const char* command) {
    return std::strcmp(command, "board") == 0 || std::strcmp(command, "fit") == 0;
}

int runTargetCommand(const char* command, int, char**) {
    std::fprintf(stderr,
                 "calibtool: '%s' is not available in this build (it needs OpenCV's aruco "
                 "module); use the Linux build of calibtool to draw targets and fit calibrations\n",
                 command);
    return 2;
}

const char* targetUsage() {
    return "       calibtool board ...   (not available in this build)\n"
           "       calibtool fit ...     (not available in this build)\n";
}

}  // namespace pralix::calibtool
