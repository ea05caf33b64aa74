// host: a command-line host for camera-driver libraries (Mosaicor, SimCam, ...).
#include <cstdio>
#include <iostream>

#include "host_run.h"
#include "terminal.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return pralix::host::runHost(arguments, std::cout, std::cerr, pralix::isTerminal(stderr));
}
