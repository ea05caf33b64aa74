// The text command protocol of ExecuteCommand: verbs, prefix matching, replies and failures.
#include <gtest/gtest.h>

#include <string>

#include "imagefilter_test_support.h"

namespace pralix::test {
namespace {

// Target value left standing after a refused command; it equals the -t100 the fixture creates its
// filter with, so a row that carries it checks that the filter's state did not move.
constexpr int32_t kUntouchedTarget = 100;

// A filter over a reference with values 40 and 220 (calibmin 40, calibmax 220), target 100.
class CommandFixture {
public:
    // Members are built in declaration order, so file_ is on disk before filter_ is created from
    // its path, and the filter is destroyed before the file. Swapping the two members would pass
    // the path of an object not yet constructed.
    CommandFixture() : file_(reference(), ".pgm"), filter_(file_.path().c_str(), "-t100") {}
    const Filter& filter() const { return filter_; }

private:
    // Three pixels of 40 and one of 220 give a minimum and a maximum that differ from each other
    // and from the target 100, so a reply that mixes up the three parameters is noticed.
    static cv::Mat reference() {
        cv::Mat image(2, 2, CV_8UC1, cv::Scalar(40));
        image.at<uchar>(1, 1) = 220;
        return image;
    }
    TempFile file_;
    Filter filter_;
};

struct CommandCase {
    const char* name;
    const char* command;
    // On success the reply's length without its terminating zero, e.g. 15 for "get;calibmin=40";
    // otherwise a FILTER_ code.
    int32_t result;
    const char* reply;  // "<untouched>" when nothing may be written
    // Read back with a separate get after the command, since the reply alone does not prove what
    // was stored.
    int32_t targetAfter;
    friend void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }
};

class CommandTable : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandTable, AnswersAsTheProtocolSays) {
    const CommandCase& c = GetParam();
    // A new filter for each row, so a target set by one row cannot reach the next.
    CommandFixture fixture;
    const Filter::Answer answer = fixture.filter().command(c.command);
    EXPECT_EQ(answer.result, c.result);
    EXPECT_EQ(answer.reply, c.reply);
    EXPECT_EQ(fixture.filter().get("targetvalue"), c.targetAfter);
}

const char* const kUntouched = "<untouched>";

// A parameter matches when its full keyword starts the given name: "calibminimum" finds calibmin,
// while "calib" is too short. Numbers are read up to the first character that does not belong, so
// " +77xyz" gives 77 and "abc" gives 0. Setting 0 stores calibmax (220) though the reply still
// says 0. An unknown name in a get fails but still writes a reply, whereas a refused set writes
// nothing. 4294967396 is 2^32 + 100 and would become an acceptable 100 if cut to 32 bits.
INSTANTIATE_TEST_SUITE_P(
    ImageFilter_Command, CommandTable,
    ::testing::Values(
        CommandCase{"GetIgnoresCaseAndBlanksBeforeName", "GET;VALUE= TargetValue", 19,
                    "get;targetvalue=100", 100},
        CommandCase{"GetMatchesLongerWordByPrefix", "get;value=calibminimum", 15, "get;calibmin=40",
                    100},
        CommandCase{"GetCalibMax", "get;value=calibmax", 16, "get;calibmax=220", 100},
        CommandCase{"GetIgnoresTextBeforeEquals", "get;whatever=calibmin", 15, "get;calibmin=40",
                    100},
        CommandCase{"GetUnknownAnswersInvgetCalibMax", "get;value=gain", FILTER_COMMAND_UNKNOWN,
                    "Invget;calibmax=220", 100},
        CommandCase{"GetShorterThanKeywordIsUnknown", "get;value=calib", FILTER_COMMAND_UNKNOWN,
                    "Invget;calibmax=220", 100},
        CommandCase{"SetSkipsBlanksAfterVerb", "set; targetvalue=128", 19, "set;targetvalue=128",
                    128},
        CommandCase{"SetReadsLeadingNumber", "SET;TargetValue= +77xyz", 18, "set;targetvalue=77",
                    77},
        CommandCase{"SetZeroTakesCalibMaxButAnswersZero", "set;targetvalue=0", 17,
                    "set;targetvalue=0", 220},
        CommandCase{"SetWithoutDigitsIsZero", "set;targetvalue=abc", 17, "set;targetvalue=0", 220},
        CommandCase{"SetAbove255", "set;targetvalue=256", FILTER_COMMAND_UNKNOWN, kUntouched,
                    kUntouchedTarget},
        CommandCase{"SetNegative", "set;targetvalue=-1", FILTER_COMMAND_UNKNOWN, kUntouched,
                    kUntouchedTarget},
        CommandCase{"SetHugeDoesNotWrapIntoRange", "set;targetvalue=4294967396",
                    FILTER_COMMAND_UNKNOWN, kUntouched, kUntouchedTarget},
        CommandCase{"SetReadOnlyParameter", "set;calibmin=5", FILTER_COMMAND_UNKNOWN, kUntouched,
                    kUntouchedTarget},
        CommandCase{"FourCharacters", "get;", FILTER_COMMAND_MALFORMED, kUntouched,
                    kUntouchedTarget},
        CommandCase{"NoEquals", "get;targetvalue", FILTER_COMMAND_MALFORMED, kUntouched,
                    kUntouchedTarget},
        CommandCase{"SetWithoutEquals", "set;targetvalue", FILTER_COMMAND_MALFORMED, kUntouched,
                    kUntouchedTarget},
        CommandCase{"OtherVerb", "put;x=1", FILTER_COMMAND_MALFORMED, kUntouched, kUntouchedTarget},
        CommandCase{"VerbWithoutSemicolon", "set targetvalue=5", FILTER_COMMAND_MALFORMED,
                    kUntouched, kUntouchedTarget}),
    [](const ::testing::TestParamInfo<CommandCase>& param) { return param.param.name; });

TEST(ImageFilter_Command, RefusesNullArgumentsAndEmptyBuffers) {
    CommandFixture fixture;
    // Seven marks and a terminator fill the buffer, so even a single zero written at its start
    // would change the text.
    char reply[8] = "#######";
    FilterHandle handle = fixture.filter().handle();
    EXPECT_EQ(ExecuteCommand(nullptr, "get;value=calibmax", reply, 8), FILTER_NULL_HANDLE);
    EXPECT_EQ(ExecuteCommand(handle, nullptr, reply, 8), FILTER_COMMAND_MALFORMED);
    EXPECT_EQ(ExecuteCommand(handle, "get;value=calibmax", nullptr, 8), FILTER_COMMAND_MALFORMED);
    EXPECT_EQ(ExecuteCommand(handle, "get;value=calibmax", reply, 0), FILTER_COMMAND_MALFORMED);
    // A negative size cannot hold even the terminator.
    EXPECT_EQ(ExecuteCommand(handle, "get;value=calibmax", reply, -5), FILTER_COMMAND_MALFORMED);
    // One check after all the calls is enough, because none of them may write to the buffer.
    EXPECT_STREQ(reply, "#######");
}

TEST(ImageFilter_Command, ReplyThatDoesNotFitLeavesEmptyText) {
    CommandFixture fixture;
    const Filter& filter = fixture.filter();
    // "get;calibmin=40" has 15 characters: 16 bytes hold it, 15 do not.
    EXPECT_EQ(filter.command("get;value=calibmin", 16).result, 15);
    const Filter::Answer tooShort = filter.command("get;value=calibmin", 15);
    EXPECT_EQ(tooShort.result, FILTER_REPLY_TOO_LONG);
    // Empty, not untouched: a reply that is too long still puts a terminator in the buffer, unlike
    // a malformed command.
    EXPECT_EQ(tooShort.reply, "");
    // An unknown name still fails as unknown, with the text left empty.
    const Filter::Answer unknown = filter.command("get;value=gain", 10);
    // The full reply "Invget;calibmax=220" needs 20 bytes with its zero, so both failures apply
    // here and the unknown name wins.
    EXPECT_EQ(unknown.result, FILTER_COMMAND_UNKNOWN);
    EXPECT_EQ(unknown.reply, "");
}

// A reply that does not fit writes the terminating zero and nothing else: no cut text lies
// behind it in the caller's buffer, whichever command it was.
TEST(ImageFilter_Command, ReplyThatDoesNotFitWritesOnlyTheTerminator) {
    CommandFixture fixture;
    // The shortest full reply among these, "get;calibmin=40", has 15 characters, so even the
    // largest length below is one byte short for all four commands.
    const char* commands[] = {"get;value=calibmin", "get;value=targetvalue", "get;value=gain",
                              "set;targetvalue=150"};
    for (const char* command : commands) {
        for (const int32_t length : {1, 2, 10, 15}) {
            // The buffer is longer than the length passed on, so a write beyond the stated length
            // shows up as well.
            std::string buffer(32, '#');
            const int32_t result =
                ExecuteCommand(fixture.filter().handle(), command, buffer.data(), length);
            // The code differs by command, unknown for "gain" and too long for the others, so the
            // test asks just for a negative result.
            EXPECT_LT(result, 0) << command << ", " << length << " bytes";
            // Comparing std::string objects covers all 32 bytes; a C string comparison would stop
            // at the leading zero and miss leftover text behind it.
            EXPECT_EQ(buffer, '\0' + std::string(31, '#')) << command << ", " << length << " bytes";
        }
    }
}

TEST(ImageFilter_Command, SetWhoseReplyDoesNotFitChangesNothing) {
    CommandFixture fixture;
    const Filter& filter = fixture.filter();
    // The reply "set;targetvalue=150" has 19 characters and cannot fit in 10 bytes, so the filter
    // has to find this out before it stores 150.
    const Filter::Answer answer = filter.command("set;targetvalue=150", 10);
    EXPECT_EQ(answer.result, FILTER_REPLY_TOO_LONG);
    EXPECT_EQ(answer.reply, "");
    EXPECT_EQ(filter.get("targetvalue"), 100);
}

}  // namespace
}  // namespace pralix::test
