// The host's command line: options, their parsing, and the member cameras taken from Mosaicor.ini.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pralix::host {

// How images are written into the output folder.
enum class ImageFormat {
    Png,  // PNG: grey, 16-bit grey or RGB
    Pnm,  // binary PGM (grey) or PPM (colour)
};

// A camera configuration name and the port index it is opened on (-1 until assigned).
struct PortRequest {
    std::string name;
    int port = -1;
};

// A property to set before grabbing: NAME=VALUE.
struct PropertySetting {
    std::string name;
    int value = 0;
};

// A command sent before grabbing: WORD and its parameter text (name=value;name=value).
struct CommandRequest {
    std::string word;
    std::string parameters;
};

struct HostOptions {
    std::string systemPath;
#ifdef _WIN32
    std::string driver = "Mosaicor.dll";
#else
    std::string driver = "Mosaicor.so";
#endif
    std::vector<PortRequest> cameras;
    std::optional<PortRequest> scanner;
    int grabs = 1;
    bool grabsGiven = false;  // --grabs was given (with --serve the host grabs until stopped)
    // --flat-reference N: average N images per camera into DIR/<name>_flat.png (grabs = N)
    int flatReference = 0;
    int triggers = 0;  // doZeqGrab calls per image; 0: automatic (see usageText)
    int timeoutMs = 5000;
    // --rate N: at most N images per second (image n is triggered no earlier than (n - 1) / N
    // seconds after the first); 0: as fast as the driver delivers
    double rate = 0;
    std::string outputFolder;  // empty: nothing written
    ImageFormat format = ImageFormat::Png;
    // Properties and commands go to the scanner port, or without a scanner to the first
    // camera's port.
    std::vector<PropertySetting> sets;     // --set, in order, before grabbing
    std::vector<CommandRequest> commands;  // --cmd, in order, after the sets
    std::vector<std::string> gets;         // --get, printed after the run
    std::vector<int> calibrations;         // --calib: set of image n is entry (n-1) mod size
    // --serve HOST:PORT: the live view's address (empty: no live view); --serve-controls lets
    // the page send commands and set properties.
    std::string serveAddress;
    bool serveControls = false;
    // --serve-controls-remote: the controls also on an address that is not a loopback one.
    bool serveControlsRemote = false;
    // --serve-allow-host NAME: further names that requests may give as Host (the address served
    // and, for a loopback address, localhost are accepted anyway).
    std::vector<std::string> serveAllowedHosts;
    bool debug = false;
    bool memory = false;  // --memory: report the process's peak memory after the run
    bool progress = true;
    bool help = false;
    bool list = false;  // print the driver's camera names and stop
};

// An address to listen on: HOST:PORT, HOST a name or an IPv4 address, or [IPv6]:PORT; port 0
// asks the system for a free port. False for anything else.
bool splitServeAddress(const std::string& address, std::string& host, int& port);

// True for an address only this machine reaches: localhost, 127.0.0.0/8 and ::1 (the host of
// --serve, without brackets).
bool isLoopbackHost(const std::string& host);

// The usage text printed by --help and after a usage error.
std::string usageText();

// Reads the arguments (without the program name) into options. Returns an error text, empty
// on success. Checks only the command line itself, not files or libraries.
std::string parseOptions(const std::vector<std::string>& arguments, HostOptions& options);

// Completes the port requests: with a scanner but no cameras, the member cameras are read from
// the scanner's sections of Mosaicor.ini in the system folder (key Port and the host's key
// Name of each "<scanner>.Camera<N>" section); then every camera without a port gets the
// lowest free port index from 0 on and the scanner the lowest index no camera uses. Member
// cameras of one port are opened once. Returns an error text, empty on success.
std::string resolvePorts(HostOptions& options);

}  // namespace pralix::host
