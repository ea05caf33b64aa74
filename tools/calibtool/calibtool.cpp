// calibtool: shows what a calibration file holds and maps points between pixel and object
// coordinates through PralixCalib's exports.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "calib.h"
#include "calib_check.h"
#include "number_text.h"
#include "target_commands.h"

namespace {

using pralix::calibtool::parseNumber;

// The exit statuses listed here are what main, info and mapPoints return, so the text and the code
// must change together. The blank line at the end parts this text from the target commands' usage,
// which printUsage writes straight after it.
constexpr const char* kUsage =
    "usage: calibtool info FILE\n"
    "       calibtool pix2obj FILE [ROW COLUMN]\n"
    "       calibtool obj2pix FILE [X Y]\n"
    "       calibtool --help\n"
    "\n"
    "info     shows model, order, polynomial size, box, matrices and the load result.\n"
    "pix2obj  maps the pixel at (ROW, COLUMN) to the object point (x, y).\n"
    "obj2pix  maps the object point (X, Y) to the pixel (row, column).\n"
    "Object x runs down the image's rows, y across its columns.\n"
    "Without a pair, pix2obj and obj2pix read one pair per line from standard input.\n"
    "Exit status: 0 success, 1 not a usable calibration, 2 usage or file error,\n"
    "3 (info) the file loads but does not map as it says (the problem is shown).\n"
    "\n";

// The default is standard error, so that usage shown after a mistake does not mix with mapped
// points on standard output; main passes stdout when help was asked for.
void printUsage(FILE* to = stderr) {
    std::fputs(kUsage, to);
    std::fputs(pralix::calibtool::targetUsage(), to);
}

bool isHelp(const char* word) {
    return std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0 ||
           std::strcmp(word, "help") == 0;
}

// info's exit status for a file that loads but maps otherwise than it says.
constexpr int kLoadsWithProblems = 3;

// A loaded calibration that releases its polynomial at the end of its life.
struct LoadedCalib {
    // Initialised by the constructor before any load, so the destructor has a defined state to
    // free even when the load fails. Copying is deleted because two copies would free the same
    // polynomial.
    Calib calib;
    CalibMatrix pose;
    // What __loadPose2D returned: 0 means not usable, anything else usable.
    int result = 0;
    LoadedCalib() { __initCalib(&calib); }
    ~LoadedCalib() { __freeCalib(&calib); }
    LoadedCalib(const LoadedCalib&) = delete;
    LoadedCalib& operator=(const LoadedCalib&) = delete;
};

// The blank-separated words of a line (spaces, tabs, a carriage return).
std::vector<std::string> wordsOf(const std::string& line) {
    std::vector<std::string> words;
    size_t start = 0;
    while ((start = line.find_first_not_of(" \t\r\v\f", start)) != std::string::npos) {
        const size_t end = line.find_first_of(" \t\r\v\f", start);
        // For the last word on a line end is npos: substr then takes the rest, and the next search
        // from npos finds nothing and ends the loop. "12 7\r" gives "12" and "7".
        words.push_back(line.substr(start, end - start));
        start = end;
    }
    return words;
}

// m must hold nine values; the bars part them into threes.
void printMatrix(const char* name, const float* m) {
    std::printf("%-10s %g %g %g | %g %g %g | %g %g %g\n", name, m[0], m[1], m[2], m[3], m[4], m[5],
                m[6], m[7], m[8]);
}

// Prints the fields even after a failed load, so that the user can see what was read. The
// consistency check runs just for a usable calibration, and its findings turn status 0 into 3.
int info(const char* path, const LoadedCalib& loaded) {
    const Calib& c = loaded.calib;
    std::printf("file       %s\n", path);
    std::printf("load       %d (%s)\n", loaded.result,
                loaded.result ? "usable calibration" : "not a usable calibration");
    std::printf("model      %d\n", c.model);
    std::printf("order      %d\n", c.order);
    std::printf("polynomial %d pairs\n", c.polyCount);
    std::printf("dinbox     %g %g %g %g\n", c.dinBox[0], c.dinBox[1], c.dinBox[2], c.dinBox[3]);
    printMatrix("pixdin", c.pixDin);
    printMatrix("pose", loaded.pose.m);
    if (!loaded.result) return 1;
    const std::vector<std::string> problems =
        pralix::calib::calibrationProblems(loaded.calib, loaded.pose);
    for (const std::string& problem : problems) std::printf("problem    %s\n", problem.c_str());
    return problems.empty() ? 0 : kLoadsWithProblems;
}

// argv starts after the file name, and argc is 0 (read standard input) or 2 (one pair); main has
// already refused other counts.
int mapPoints(bool toObject, const LoadedCalib& loaded, int argc, char** argv) {
    auto map = [&](float x, float y) {
        CalibPoint p{x, y};
        CalibPoint q = toObject ? __pixToObj(&loaded.calib, p, loaded.pose)
                                : __objToPix(&loaded.calib, p, loaded.pose);
        // Six significant digits: 1234.5678 prints as 1234.57.
        std::printf("%.6g %.6g\n", q.x, q.y);
    };
    if (argc == 2) {
        float x = 0, y = 0;
        if (!parseNumber(argv[0], &x) || !parseNumber(argv[1], &y)) {
            std::fprintf(stderr, "calibtool: '%s %s' is not a pair of numbers\n", argv[0], argv[1]);
            return 2;
        }
        map(x, y);
        return 0;
    }
    std::string line;
    int lineNumber = 0;
    while (std::getline(std::cin, line)) {
        // Counted before blank lines are skipped, so the number in the error message matches the
        // line in the input.
        ++lineNumber;
        const std::vector<std::string> words = wordsOf(line);
        if (words.empty()) continue;
        float x = 0, y = 0;
        // The count is tested first, which keeps words[0] and words[1] within the vector. A bad
        // line ends the run with 2, after the results of earlier lines have been printed.
        if (words.size() != 2 || !parseNumber(words[0], &x) || !parseNumber(words[1], &y)) {
            std::fprintf(stderr, "calibtool: line %d of standard input is not a pair of numbers\n",
                         lineNumber);
            return 2;
        }
        map(x, y);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // "calibtool --help" and "calibtool COMMAND --help": the usage on standard output, exit 0.
    for (int i = 1; i < argc && i <= 2; ++i) {
        if (isHelp(argv[i])) {
            printUsage(stdout);
            return 0;
        }
    }
    // Comes before the argc check below, because target commands take their own arguments,
    // possibly none, and need not name a calibration file.
    if (argc >= 2 && pralix::calibtool::isTargetCommand(argv[1]))
        return pralix::calibtool::runTargetCommand(argv[1], argc - 2, argv + 2);
    if (argc < 3) {
        printUsage();
        return 2;
    }
    std::string command = argv[1];
    const char* path = argv[2];
    bool isInfo = command == "info";
    bool isMap = command == "pix2obj" || command == "obj2pix";
    if (!isInfo && !isMap) {
        std::fprintf(stderr, "calibtool: unknown command '%s'\n\n", argv[1]);
        printUsage();
        return 2;
    }
    // argc counts the program, command and file, so 3 means no pair and 5 means a pair follows.
    if ((isInfo && argc != 3) || (isMap && argc != 3 && argc != 5)) {
        printUsage();
        return 2;
    }
    // Opened just to tell a file that cannot be read (status 2) from one whose content does not
    // load (status 1). The temporary stream is closed again before __loadPose2D gets the path.
    if (!std::ifstream(path)) {
        std::fprintf(stderr, "calibtool: cannot open '%s': %s\n", path, std::strerror(errno));
        return 2;
    }

    LoadedCalib loaded;
    loaded.result = __loadPose2D(path, &loaded.calib, &loaded.pose);
    // Must precede the test of result, since info also reports on files that failed to load.
    if (isInfo) return info(path, loaded);
    if (!loaded.result) {
        std::fprintf(stderr,
                     "calibtool: '%s' is not a usable calibration (run 'calibtool info' to see what "
                     "it holds)\n",
                     path);
        return 1;
    }
    return mapPoints(command == "pix2obj", loaded, argc - 3, argv + 3);
}
