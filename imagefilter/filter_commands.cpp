// The text command protocol of a flat-field filter.
#include "filter_commands.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "filter_options.h"
#include "image_filter.h"

namespace pralix::imagefilter {
namespace {

// Formats into reply; a reply that does not fit writes only the terminating zero, at reply[0].
// Returns the length written, or FILTER_REPLY_TOO_LONG.
[[gnu::format(printf, 3, 4)]] int32_t formatReply(char* reply, int32_t replyLength,
                                                  const char* format, ...) {
    // Every reply is a keyword and one int: far below this.
    char text[64];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length < 0 || length >= replyLength || size_t(length) >= sizeof text) {
        reply[0] = '\0';
        return FILTER_REPLY_TOO_LONG;
    }
    std::memcpy(reply, text, size_t(length) + 1);
    return length;
}

// Whether format with value would fit into replyLength bytes, without writing anything.
bool replyFits(int32_t replyLength, const char* format, int value) {
    const int length = std::snprintf(nullptr, 0, format, value);
    return length >= 0 && length < replyLength;
}

const char* skipSpaces(const char* text) {
    while (*text == ' ') ++text;
    return text;
}

int32_t get(const CFlatFieldFilter& filter, const char* name, char* reply, int32_t replyLength) {
    if (startsWithKeyword(name, "targetvalue"))
        return formatReply(reply, replyLength, "get;%s=%d", "targetvalue", filter.targetValue());
    if (startsWithKeyword(name, "calibmin"))
        return formatReply(reply, replyLength, "get;%s=%d", "calibmin", filter.calibMin());
    if (startsWithKeyword(name, "calibmax"))
        return formatReply(reply, replyLength, "get;%s=%d", "calibmax", filter.calibMax());
    // Unknown names are answered with calibmax under an "Inv" prefix, and still fail.
    formatReply(reply, replyLength, "Invget;%s=%d", "calibmax", filter.calibMax());
    return FILTER_COMMAND_UNKNOWN;
}

int32_t set(CFlatFieldFilter& filter, const char* name, const char* value, char* reply,
            int32_t replyLength) {
    if (!startsWithKeyword(name, "targetvalue")) return FILTER_COMMAND_UNKNOWN;
    const int32_t given = parseInteger(value);
    if (given < 0 || given > 255) return FILTER_COMMAND_UNKNOWN;
    // A reply that cannot be given fails the command, so the command must not take effect
    // either: the caller would otherwise see a failure that changed the filter.
    if (!replyFits(replyLength, "set;targetvalue=%i", given)) {
        reply[0] = '\0';
        return FILTER_REPLY_TOO_LONG;
    }
    filter.changeTargetValue(given == 0 ? filter.calibMax() : given);
    // The reply shows the value as given: 0 stays 0 although calibmax became the target value.
    return formatReply(reply, replyLength, "set;%s=%i", "targetvalue", given);
}

}  // namespace

int32_t executeCommand(CFlatFieldFilter& filter, const char* command, char* reply,
                       int32_t replyLength) {
    // A length below 0 cannot hold even the terminator: malformed like a length of 0.
    if (command == nullptr || reply == nullptr || replyLength <= 0) return FILTER_COMMAND_MALFORMED;
    if (std::strlen(command) <= 4) return FILTER_COMMAND_MALFORMED;
    const char* equals = std::strchr(command, '=');
    if (equals == nullptr) return FILTER_COMMAND_MALFORMED;
    // The text between "get;" and "=" is ignored: the name follows the "=".
    if (startsWithKeyword(command, "get;"))
        return get(filter, skipSpaces(equals + 1), reply, replyLength);
    if (startsWithKeyword(command, "set;"))
        return set(filter, skipSpaces(command + 4), equals + 1, reply, replyLength);
    return FILTER_COMMAND_MALFORMED;
}

}  // namespace pralix::imagefilter
