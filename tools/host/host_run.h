// The host's whole run: initialize, open the ports, grab, write, report, close, finalize.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace pralix::host {

// Exit statuses of the host.
enum ExitStatus : int {
    kExitOk = 0,          // every image arrived, was read and (with --out) written
    kExitGrabFailed = 1,  // a grab was refused, timed out, a row or a file failed
    kExitUsage = 2,       // bad command line, missing system folder, bad Mosaicor.ini short form
    kExitSetup = 3,       // the library, initialize, a port or the output folder failed
};

// Runs the host with the arguments (without the program name). Normal output goes to out,
// errors, debug messages and the progress bar to err; the bar is drawn only when terminal
// says err is one. Returns the exit status. Runs one at a time in a process (the completion
// callback and the debug procedure are process-wide).
int runHost(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
            bool terminal);

// Asks a runHost that serves the live view (--serve) to stop, as Ctrl-C does: an image still
// coming is dropped (not counted as a timeout). Safe from any thread.
void stopServing();

}  // namespace pralix::host
