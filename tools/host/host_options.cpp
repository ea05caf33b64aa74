// Parsing of the host's command line and the short form that reads the cameras from Mosaicor.ini.
#include "host_options.h"

#include <algorithm>
#include <cstdlib>
#include <charconv>
#include <climits>
#include <set>

#include "ini_file.h"
#include "paths.h"
#include "text_compare.h"

namespace pralix::host {

namespace {

// A whole decimal integer within [low, high]; nothing else is accepted.
bool readInteger(const std::string& text, int low, int high, int& value) {
    // Parses into a local first, so value keeps what it held when the text is refused.
    // parseOptions relies on this when it passes option fields with defaults, such as
    // options.grabs, straight in.
    int parsed = 0;
    const char* end = text.data() + text.size();
    // from_chars takes a leading minus but no plus sign, no blanks and no 0x prefix, and it
    // reports a number too large for int as an error. It stops at the first character that does
    // not belong, so stop != end is what refuses "12x".
    const auto [stop, error] = std::from_chars(text.data(), end, parsed);
    if (text.empty() || error != std::errc() || stop != end || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

// "NAME" or "NAME:PORT"; a name may itself hold ':' as long as the last one is not followed by
// a port number.
bool readPortRequest(const std::string& text, PortRequest& request) {
    // Clears what the caller's request held, so port is -1 (not assigned yet) unless a port number
    // is read below.
    request = {};
    const size_t colon = text.rfind(':');
    int port = 0;
    // Splits at the last colon, and only when a port from 0 to 65535 follows it. "cam:3" gives
    // name "cam" and port 3, "a:b:3" gives "a:b" and 3, while "cam:left" stays whole as a name
    // with port -1.
    if (colon != std::string::npos && readInteger(text.substr(colon + 1), 0, 65535, port)) {
        request.name = text.substr(0, colon);
        request.port = port;
    } else {
        request.name = text;
    }
    // ":3" has a port but no name and is refused here, as is an empty text.
    return !request.name.empty();
}

// Cuts text at its commas and keeps empty items, so "a,,b" gives three items and an empty text
// gives one empty item. The callers refuse empty items themselves; dropping them here would hide a
// stray comma from the user.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        // Without a further comma, comma is npos and the count becomes huge; substr cuts it to the
        // rest of the text, which is the last item.
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

// The member cameras of the scanner's sections of Mosaicor.ini.
std::string readCamerasFromConfiguration(HostOptions& options) {
    // Needs options.scanner to be set; resolvePorts calls it only then. Member cameras are
    // appended in section order, "<scanner>.Camera1" first, and the first faulty section ends the
    // reading with an error text, leaving the cameras read before it in options.
    const IniFile ini(joinPath(options.systemPath, "Mosaicor.ini"));
    const std::string& scanner = options.scanner->name;
    if (!ini.exists())
        return "no Mosaicor.ini in " + options.systemPath +
               ": give the member cameras with --cameras";
    // Mosaicor reads Cameras with the default 1; a missing section thus asks for one camera.
    const int count = ini.readInt(scanner, "Cameras", 1);
    // Sections are numbered from 1. With a count of 0 or less the loop does not run and the
    // scanner goes on without member cameras.
    for (int n = 1; n <= count; ++n) {
        const std::string section = scanner + ".Camera" + std::to_string(n);
        PortRequest camera;
        // The default -1 makes a missing Port key look the same as a negative one, and both are
        // refused below. Ports from the configuration are thus fixed ones; resolvePorts does not
        // choose them.
        camera.port = ini.readInt(section, "Port", -1);
        camera.name = ini.readString(section, "Name", "", 255);
        if (camera.port < 0)
            return ini.path() + ": [" + section + "] has no usable Port (" +
                   std::to_string(camera.port) + ")";
        if (camera.name.empty())
            return ini.path() + ": [" + section +
                   "] has no Name key (the driver's camera name that the host opens on port " +
                   std::to_string(camera.port) + "); add it or give --cameras";
        options.cameras.push_back(camera);
    }
    return {};
}

// Counts up from 0 past the ports in use, so {0, 1, 3} gives 2 and an empty set gives 0. It does
// not reserve the port it returns: a caller that asks again has to insert it into used first.
int lowestFreePort(const std::set<int>& used) {
    int port = 0;
    while (used.count(port) != 0) ++port;
    return port;
}

}  // namespace

bool splitServeAddress(const std::string& address, std::string& host, int& port) {
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    host = address.substr(0, colon);
    if (host.front() == '[') {
        // Fewer than three characters can only be "[" or "[]", which name no address.
        if (host.size() < 3 || host.back() != ']') return false;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        return false;  // an IPv6 address needs its brackets
    }
    // An address that ends in its colon is refused here too, because readInteger takes no empty
    // text.
    return readInteger(address.substr(colon + 1), 0, 65535, port);
}

// Decides whether --serve-controls may go without --serve-controls-remote, so it judges the text
// alone and looks up no names: a host name that happens to lead to this machine counts as not
// loopback.
bool isLoopbackHost(const std::string& host) {
    if (host == "::1" || equalsIgnoringCase(host, "localhost")) return true;
    // 127.a.b.c in dotted decimal.
    if (host.rfind("127.", 0) != 0) return false;
    int parts = 0;
    size_t start = 0;
    while (start <= host.size()) {
        // The last part has no dot after it; taking the text's size instead makes the part run to
        // the end and puts start one past the size, which ends the loop. A trailing dot leaves
        // start equal to the size, so one more, empty part is read and refused.
        const size_t dot = std::min(host.find('.', start), host.size());
        int value = 0;
        if (!readInteger(host.substr(start, dot - start), 0, 255, value)) return false;
        ++parts;
        start = dot + 1;
    }
    return parts == 4;
}

// Defaults, limits and exit statuses stand here as plain text, for example the 5000 ms of
// --timeout. Nothing ties them to HostOptions, parseOptions or the exit constants, so a change
// there has to be repeated here by hand.
std::string usageText() {
    return R"(usage: host --system DIR [options]

Plays the host for a camera-driver library: initializes it with the system folder, opens the
member camera ports and the scanner port, grabs images, reads every row and writes the images.

  --system DIR          system folder given to initialize (Mosaicor.ini, SimCam.ini, ...)
  --driver LIB          camera-driver library (default Mosaicor.dll on Windows, Mosaicor.so
                        on Linux; either name works on both); a bare file name is also
                        looked for in the build's lib/ folder, in the installed plug-in
                        folder (lib/<multiarch>/pralix/, Linux) and beside the host program
  --cameras LIST        member cameras, NAME or NAME:PORT separated by ","; a camera without a
                        port gets the lowest free port index
  --scanner NAME[:PORT] open and grab this scanner (default port: the lowest one the cameras
                        leave free); without --cameras the member cameras come from the
                        scanner's sections of DIR/Mosaicor.ini (keys Port and Name)
  --grabs N             images to grab per grabbed port (default 1)
  --triggers N|auto     doZeqGrab calls per image (default auto: the scanner's "ScanCount",
                        1 for cameras or when the driver does not tell)
  --timeout MS          time limit for each image's completion (default 5000)
  --out DIR             write the images into DIR (created when missing) as NAME_0001.png ...
  --format png|pnm      image files: PNG (default) or binary PGM/PPM
  --flat-reference N    average N images of each camera (e.g. pointed at a uniform white
                        target) into DIR/NAME_flat.png, a flat-field reference in the
                        camera's own depth (the rounded mean), and print its smallest, mean
                        and largest value; needs --out, takes no --scanner or --grabs
  --list                print the driver's camera names (what --cameras takes) and stop
  --set NAME=VALUE      set a property before grabbing (repeatable, in order), e.g.
                        --set ScanCount=4 --set camera1.prefilter.targetvalue=128
  --cmd WORD[:PARAMS]   send a command after the sets and print its reply (repeatable), e.g.
                        --cmd "reset:fifo=1;fill=0" or --cmd C:camera1.ping
  --get NAME            print a property after the run (repeatable), e.g. --get ScanTime
  --calib LIST          switch the scanner's calibration set ("Calib") before each image,
                        going round the list, e.g. --calib 0,1
  --rate N              at most N images per second (e.g. 10, or 0.5 for one image every 2 s);
                        without it the host grabs as fast as the driver delivers, which with
                        --serve on a fast driver takes a whole processor core
  --serve HOST:PORT     keep grabbing (until Ctrl-C, or --grabs N images) and serve the live
                        view on this address, e.g. 127.0.0.1:8080 (port 0: a free port; the
                        host prints where it listens). Give a loopback address unless other
                        machines must see it: the page has no password
  --serve-controls      let the live view trigger, reset, switch the calibration set and set
                        properties (off by default)
  --serve-controls-remote
                        allow --serve-controls on an address that is not a loopback one
                        (anyone who reaches the address can then drive the scanner)
  --serve-allow-host NAME
                        also answer requests that name NAME as their host (repeatable), e.g.
                        the machine's name when serving 0.0.0.0:8080; the address served
                        (and localhost for a loopback address) is always accepted
  --debug               print the driver's debug messages as they come
  --memory              after the run, print the process's peak memory (address space and
                        private bytes) against what it used before the driver was loaded
  --no-progress         no progress bar (it is only drawn on a terminal anyway)
  --help                this text

Without --scanner every camera is grabbed and written; with --scanner only the scanner is.
Properties and commands go to the scanner port, without a scanner to the first camera's port.
After a scanner's run the host prints its "imageStatus" reply and its "stat" lines.
With --serve the page at http://HOST:PORT/ shows the latest image (click: full resolution), the
scanner's cells, its member cameras' images, the numbers, the per-image timings and the debug
messages; scripts read GET /status.json, /image/latest.png, /image/latest.jpg?width=N
(?port=P for another port) and /events (server-sent events, one per image); POST /control takes
application/json. Requests must name the served address as Host (see --serve-allow-host);
POSTs from pages of other sites are refused. With a scanner the
host sets its Verbose property to 1 for the per-camera timings (unless --set Verbose=... is given).
Exit status: 0 every image arrived (and was written) or the names were listed, 1 a grab failed,
timed out or an image could not be written, 2 usage error, 3 the library, initialize or a port
failed.
)";
}

// Works in two passes. The loop reads the arguments from left to right, checking each value on its
// own and returning at the first error; the checks after the loop deal with options that need or
// exclude one another, so that their order on the command line does not matter. On an error,
// options keeps what was read before it.
std::string parseOptions(const std::vector<std::string>& arguments, HostOptions& options) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> inlineValue;
        // Takes "--name=value" apart at the first equals sign, so the value may hold more of them:
        // "--set=ScanCount=4" gives the name "--set" and the value "ScanCount=4". Arguments
        // without the two dashes are left whole.
        if (const size_t equals = name.find('='); name.rfind("--", 0) == 0 && equals != name.npos) {
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
        }
        // Sets a switch, or refuses a value written to it: "--list=1" is an error rather than
        // being read as on.
        const auto flag = [&](bool& target) -> std::string {
            if (inlineValue) return name + " takes no value";
            target = true;
            return {};
        };
        if (name == "--help" || name == "-h") {
            // Reading goes on after --help, so a later error can still be returned while
            // options.help is set; runHost looks at help first and prints the usage text in that
            // case.
            if (std::string error = flag(options.help); !error.empty()) return error;
            continue;
        }
        if (name == "--list") {
            if (std::string error = flag(options.list); !error.empty()) return error;
            continue;
        }
        if (name == "--serve-controls") {
            if (std::string error = flag(options.serveControls); !error.empty()) return error;
            continue;
        }
        if (name == "--serve-controls-remote") {
            if (std::string error = flag(options.serveControlsRemote); !error.empty()) return error;
            continue;
        }
        if (name == "--debug") {
            if (std::string error = flag(options.debug); !error.empty()) return error;
            continue;
        }
        if (name == "--memory") {
            if (std::string error = flag(options.memory); !error.empty()) return error;
            continue;
        }
        if (name == "--no-progress") {
            // This option clears a field that is true by default, so flag works on a throwaway
            // variable and serves only to refuse a value.
            bool set = false;
            if (std::string error = flag(set); !error.empty()) return error;
            options.progress = false;
            continue;
        }
        // The name is checked before a value is fetched, so an unknown option is reported as such
        // instead of taking the next argument with it. An option with a value needs its entry here
        // as well as its branch below.
        static const char* const kValued[] = {"--system",  "--driver",
                                              "--cameras", "--scanner",
                                              "--grabs",   "--triggers",
                                              "--timeout", "--out",
                                              "--format",  "--set",
                                              "--cmd",     "--get",
                                              "--calib",   "--flat-reference",
                                              "--serve",   "--serve-allow-host",
                                              "--rate"};
        if (std::find(std::begin(kValued), std::end(kValued), name) == std::end(kValued))
            return "unknown option " + arguments[i];
        std::string value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < arguments.size()) {
            // Moves i past the value, so the loop does not read it as an option. The argument is
            // taken whatever it begins with, which lets a value start with a dash, as a negative
            // number does.
            value = arguments[++i];
        } else {
            return name + " needs a value";
        }
        if (name == "--system") {
            if (value.empty()) return "--system needs a folder";
            options.systemPath = value;
        } else if (name == "--driver") {
            if (value.empty()) return "--driver needs a library file name";
            options.driver = value;
        } else if (name == "--cameras") {
            // A repeated --cameras replaces the earlier list, as --calib does, whereas --set,
            // --cmd, --get and --serve-allow-host add to theirs.
            options.cameras.clear();
            for (const std::string& item : splitList(value)) {
                PortRequest camera;
                if (!readPortRequest(item, camera))
                    return "--cameras: empty camera name in \"" + value + "\"";
                options.cameras.push_back(camera);
            }
        } else if (name == "--scanner") {
            PortRequest scanner;
            if (!readPortRequest(value, scanner)) return "--scanner needs a name";
            options.scanner = scanner;
        } else if (name == "--grabs") {
            if (!readInteger(value, 1, 1000000, options.grabs))
                return "--grabs needs a number from 1 to 1000000, not \"" + value + "\"";
            options.grabsGiven = true;
        } else if (name == "--triggers") {
            if (equalsIgnoringCase(value, "auto")) {
                // 0 stands for automatic, which runHost resolves once the scanner port is open.
                // The range for typed numbers starts at 1, so 0 cannot be given as a count.
                options.triggers = 0;
            } else if (!readInteger(value, 1, 10000, options.triggers)) {
                return "--triggers needs auto or a number from 1 to 10000, not \"" + value + "\"";
            }
        } else if (name == "--flat-reference") {
            if (!readInteger(value, 1, 1000000, options.flatReference))
                return "--flat-reference needs a number of images from 1 to 1000000, not \"" +
                       value + "\"";
        } else if (name == "--rate") {
            char* end = nullptr;
            const double rate = std::strtod(value.c_str(), &end);
            // The comparisons are negated so that they refuse a NaN, which strtod accepts as text
            // and for which every ordered comparison is false. Comparing end with the end of the
            // text refuses trailing characters, as in "10x".
            if (value.empty() || end != value.c_str() + value.size() || !(rate >= 0.01) ||
                !(rate <= 100000))
                return "--rate needs images per second from 0.01 to 100000, not \"" + value + "\"";
            options.rate = rate;
        } else if (name == "--timeout") {
            if (!readInteger(value, 1, 3600000, options.timeoutMs))
                return "--timeout needs milliseconds from 1 to 3600000, not \"" + value + "\"";
        } else if (name == "--serve") {
            // The split parts serve only as a check here. The address is stored as typed and split
            // again where it is used, which cannot fail after this.
            std::string host;
            int port = 0;
            if (!splitServeAddress(value, host, port))
                return "--serve needs HOST:PORT, e.g. 127.0.0.1:8080, not \"" + value + "\"";
            options.serveAddress = value;
        } else if (name == "--serve-allow-host") {
            if (value.empty() || value.find_first_of(" /\t") != std::string::npos)
                return "--serve-allow-host needs a host name, not \"" + value + "\"";
            options.serveAllowedHosts.push_back(value);
        } else if (name == "--out") {
            if (value.empty()) return "--out needs a folder";
            options.outputFolder = value;
        } else if (name == "--set") {
            // Splits at the last equals sign, because the value is a number and cannot hold one
            // while the name may: "a=b=3" sets "a=b" to 3. An empty name or value is refused.
            const size_t equals = value.rfind('=');
            PropertySetting setting;
            if (equals == std::string::npos || equals == 0 ||
                !readInteger(value.substr(equals + 1), INT_MIN, INT_MAX, setting.value))
                return "--set needs NAME=VALUE with a whole number, not \"" + value + "\"";
            setting.name = value.substr(0, equals);
            options.sets.push_back(setting);
        } else if (name == "--cmd") {
            // Splits at the first colon, unlike --cameras and --set, so the parameters may hold
            // further ones. "C:camera1.ping" gives the word "C" and the parameters "camera1.ping";
            // "reset" alone gives the word with empty parameters, as substr with npos takes the
            // whole text.
            const size_t colon = value.find(':');
            CommandRequest request{value.substr(0, colon),
                                   colon == std::string::npos ? "" : value.substr(colon + 1)};
            if (request.word.empty()) return "--cmd needs a command word";
            options.commands.push_back(request);
        } else if (name == "--get") {
            if (value.empty()) return "--get needs a property name";
            options.gets.push_back(value);
        } else if (name == "--calib") {
            options.calibrations.clear();
            for (const std::string& item : splitList(value)) {
                // An empty item, as in "0,,1", is no number and is refused like any other bad one.
                int set = 0;
                if (!readInteger(item, 0, INT_MAX, set))
                    return "--calib needs calibration set numbers separated by \",\", not \"" +
                           value + "\"";
                options.calibrations.push_back(set);
            }
        } else if (name == "--format") {
            if (equalsIgnoringCase(value, "png")) {
                options.format = ImageFormat::Png;
            } else if (equalsIgnoringCase(value, "pnm") || equalsIgnoringCase(value, "pgm") ||
                       equalsIgnoringCase(value, "ppm")) {
                options.format = ImageFormat::Pnm;
            } else {
                return "--format must be png or pnm, not \"" + value + "\"";
            }
        }
    }
    // Help needs no other option, so it leaves before --system is asked for.
    if (options.help) return {};
    if (options.systemPath.empty()) return "--system is required";
    // Listing still needs --system, since the driver is initialized for it, but it returns before
    // the checks that ask for something to grab.
    if (options.list) {
        if (!options.cameras.empty() || options.scanner)
            return "--list opens no ports: give it without --cameras and --scanner";
        return {};
    }
    if (options.cameras.empty() && !options.scanner)
        return "nothing to grab: give --cameras, --scanner or both";
    if (options.serveControls && options.serveAddress.empty())
        return "--serve-controls needs --serve HOST:PORT";
    if (options.serveControlsRemote && !options.serveControls)
        return "--serve-controls-remote goes with --serve-controls";
    if (!options.serveAllowedHosts.empty() && options.serveAddress.empty())
        return "--serve-allow-host needs --serve HOST:PORT";
    if (!options.serveAddress.empty()) {
        if (options.flatReference > 0) return "--serve and --flat-reference do not go together";
        std::string host;
        int port = 0;
        // The result needs no check, because the same text was split successfully when --serve was
        // read. host comes out without brackets, the form isLoopbackHost compares with.
        splitServeAddress(options.serveAddress, host, port);
        if (options.serveControls && !options.serveControlsRemote && !isLoopbackHost(host))
            return "--serve-controls on " + options.serveAddress +
                   ", which other machines may reach: the page has no password, so anyone "
                   "there could drive the scanner; serve on 127.0.0.1, or add "
                   "--serve-controls-remote if that is meant";
    }
    if (options.flatReference > 0) {
        if (options.scanner || options.cameras.empty())
            return "--flat-reference averages camera images: give --cameras and no --scanner";
        if (options.outputFolder.empty()) return "--flat-reference needs --out DIR";
        // Looks for both spellings, "--grabs 5" and "--grabs=5", since either would compete with N
        // for the number of images.
        if (std::find(arguments.begin(), arguments.end(), "--grabs") != arguments.end() ||
            std::any_of(arguments.begin(), arguments.end(),
                        [](const std::string& a) { return a.rfind("--grabs=", 0) == 0; }))
            return "--flat-reference N grabs N images: give no --grabs";
        // The grab loop counts by grabs, and afterwards runHost compares each reference's image
        // count with flatReference, so the two must be equal for a reference to be written.
        options.grabs = options.flatReference;
    }
    return {};
}

// Ports are settled in a fixed order: ports given by number are reserved first, then cameras
// without one are filled in, and the scanner comes last if it has none. With cameras A, B:0 and C,
// B keeps 0, A gets 1, C gets 2 and the scanner 3.
std::string resolvePorts(HostOptions& options) {
    if (options.scanner && options.cameras.empty()) {
        if (std::string error = readCamerasFromConfiguration(options); !error.empty()) return error;
    }
    std::set<int> used;
    for (const PortRequest& camera : options.cameras) {
        if (camera.port >= 0) used.insert(camera.port);
    }
    // Compared before the scanner's own port enters the set, which would otherwise always find
    // itself there.
    if (options.scanner && options.scanner->port >= 0 && used.count(options.scanner->port) != 0)
        return "the scanner's port " + std::to_string(options.scanner->port) +
               " is also a camera's port";
    // Reserved before the cameras get theirs: with the scanner on port 0, the first camera without
    // a port is given 1.
    if (options.scanner && options.scanner->port >= 0) used.insert(options.scanner->port);
    for (PortRequest& camera : options.cameras) {
        if (camera.port < 0) {
            // Each port handed out goes into the set at once, or the next camera would get the
            // same one.
            camera.port = lowestFreePort(used);
            used.insert(camera.port);
        }
    }
    // Several member cameras may use one port (a scanner can take one image twice); the port
    // is opened once, and only under one name.
    std::vector<PortRequest> distinct;
    for (const PortRequest& camera : options.cameras) {
        auto same = std::find_if(distinct.begin(), distinct.end(),
                                 [&](const PortRequest& p) { return p.port == camera.port; });
        if (same == distinct.end()) {
            // The first request for a port is kept. A later one with the same name is dropped
            // without a message, and one with another name is an error, since a port opens under a
            // single name. The order of the rest is unchanged, so the first camera stays the one
            // that gets properties and commands when there is no scanner.
            distinct.push_back(camera);
        } else if (same->name != camera.name) {
            return "port " + std::to_string(camera.port) + " is given to both " + same->name +
                   " and " + camera.name;
        }
    }
    options.cameras = std::move(distinct);
    // used now holds the cameras' ports, given and assigned, so the scanner cannot land on one of
    // them.
    if (options.scanner && options.scanner->port < 0) options.scanner->port = lowestFreePort(used);
    return {};
}

}  // namespace pralix::host
