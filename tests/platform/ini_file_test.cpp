// Ini profile files: reading like the private-profile functions, writing that keeps the file.
// On Windows the same cases run against the system's profile functions (under Wine in CI);
// where the two differ, the case says how.
#include "ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_folder.h"

namespace pralix::test {
namespace {

// Checks how IniFile looks up values and how its writes change the text of a file, each test in a
// temporary folder of its own. The read cases share the text below, whose lines each set up a rule
// or a trap for the lookup. The write cases compare the text after the write with the expected one
// and then read the value back through the same object. The remaining tests cover what surrounds a
// write: refused input, read-only files, links and leftovers.
const char* const kFile =
    "; comment line\n"
    "Orphan=before any section\n"
    "[Config]\n"
    "CameraDriver = Sim Cam.dll \n"
    "Verbose=1\n"
    "Quoted=\"  spaced  \"\n"
    "Single='x'\n"
    "Unbalanced=\"x\n"
    "Empty=\n"
    "\n"
    "[ Scanner0001 ]\n"
    "Cameras=2\n"
    "cameras=3\n"
    "[Config]\n"
    "Late=first section of a name counts\n";

struct ReadCase {
    const char* name;
    const char* section;
    const char* key;
    const char* defaultValue;
    // The limit cuts defaults as well as values found in the file: "Sim Cam.dll" with 3 gives
    // "Sim", and the default "abcdef" with 2 gives "ab".
    size_t maxChars;
    const char* expected;
    // GoogleTest finds this function by its argument type and prints the case name instead of the
    // bytes of the struct.
    friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

class IniRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniRead, ReadsWhatTheFileMeans) {
    const ReadCase& c = GetParam();
    TempFolder folder;
    folder.write("a.ini", kFile);
    EXPECT_EQ(
        IniFile(folder.file("a.ini")).readString(c.section, c.key, c.defaultValue, c.maxChars),
        c.expected);
}

// Some rows rest on repeats in the text: Cameras=2 wins over the later cameras=3, and Late stands
// in the second [Config], which is never searched, so its default comes back. Quotes go only as a
// matching pair, and blanks inside them stay.
INSTANTIATE_TEST_SUITE_P(
    Platform_Ini, IniRead,
    ::testing::Values(ReadCase{"BlanksAroundKeyAndValueIgnored", "Config", "CameraDriver", "", 100,
                               "Sim Cam.dll"},
                      ReadCase{"NamesIgnoreLetterCase", "CONFIG", "cameradriver", "", 100,
                               "Sim Cam.dll"},
                      ReadCase{"SectionNameTrimmed", "scanner0001", "Cameras", "", 100, "2"},
                      ReadCase{"FirstOfTwoKeysCounts", "Scanner0001", "CAMERAS", "", 100, "2"},
                      ReadCase{"MissingKeyGivesDefault", "Config", "FilterDLL",
                               "PralixImageFilter.dll", 100, "PralixImageFilter.dll"},
                      ReadCase{"MissingSectionGivesDefault", "Nope", "Verbose", "d", 100, "d"},
                      ReadCase{"EmptyValueIsNotDefault", "Config", "Empty", "d", 100, ""},
                      ReadCase{"QuotesRemoved", "Config", "Quoted", "", 100, "  spaced  "},
                      ReadCase{"SingleQuotesRemoved", "Config", "Single", "", 100, "x"},
                      ReadCase{"UnbalancedQuoteKept", "Config", "Unbalanced", "", 100, "\"x"},
                      ReadCase{"LongValueCut", "Config", "CameraDriver", "", 3, "Sim"},
                      ReadCase{"LongDefaultCut", "Config", "Missing", "abcdef", 2, "ab"},
#ifdef _WIN32
                      // The profile functions read keys before the first header as a section
                      // with an empty name. No configuration uses that section.
                      ReadCase{"KeyBeforeAnySectionInNamelessSection", "", "Orphan", "d", 100,
                               "before any section"},
#else
                      ReadCase{"KeyBeforeAnySectionIgnored", "", "Orphan", "d", 100, "d"},
#endif
                      ReadCase{"OnlyFirstSectionOfANameCounts", "Config", "Late", "d", 100, "d"}));

// A file saved with a UTF-8 byte-order mark (as some editors do) reads as without it, and a
// write keeps the mark. Wine's profile functions take such a file as UTF-8 the same way.
TEST(Platform_Ini, ByteOrderMarkBeforeTheFirstSectionIsSkipped) {
    TempFolder folder;
    // The three bytes of the mark stand before the bracket. If they were taken as part of the
    // line, it would not be a header and the keys below it would belong to no section.
    folder.write("a.ini", "\xEF\xBB\xBF[Config]\r\nCameraDriver=SimCam.dll\r\n");
    IniFile ini(folder.file("a.ini"));
    EXPECT_EQ(ini.readString("Config", "CameraDriver", "?", 100), "SimCam.dll");
    EXPECT_TRUE(ini.hasSection("config"));
    EXPECT_FALSE(ini.hasSection("CameraDriver"));
    // The write has to recognise the section behind the mark too, or it would append a second
    // [Config].
    ASSERT_TRUE(ini.writeString("Config", "Verbose", "1"));
    EXPECT_EQ(ini.readString("Config", "CameraDriver", "?", 100), "SimCam.dll");
    EXPECT_EQ(ini.readString("Config", "Verbose", "?", 100), "1");
    const std::string text = folder.read("a.ini");
    // rfind with position 0 can match only at the start, so this tests that the text begins with
    // the mark and the header.
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF[Config]", 0), 0u) << text;
    // The first header's bracket is at index 3, after the mark, so a search from 4 can find only
    // another header.
    EXPECT_EQ(text.find("[Config]", 4), std::string::npos) << "a second section: " << text;
}

// A read-only file is not rewritten, as the profile functions of Windows refuse to write it.
TEST(Platform_Ini, ReadOnlyFileIsNotWritten) {
    TempFolder folder;
    folder.write("a.ini", "[A]\nx=1\n");
    namespace fs = std::filesystem;
    const fs::path file = folder.file("a.ini");
    // Takes the write permission from owner, group and others, so that none of them leaves the
    // file writable.
    fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    IniFile ini(file.string());
    EXPECT_FALSE(ini.writeString("A", "x", "2"));
    EXPECT_EQ(ini.readString("A", "x", "?", 10), "1");
    // Windows does not delete a read-only file, so the permission is given back before the folder
    // goes out of scope.
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(folder.read("a.ini"), "[A]\nx=1\n");
}

TEST(Platform_Ini, MissingFileGivesDefaults) {
    TempFolder folder;
    IniFile ini(folder.file("none.ini"));
    // Building an IniFile on a missing path neither fails nor creates the file.
    EXPECT_FALSE(ini.exists());
    EXPECT_EQ(ini.readString("Config", "CameraDriver", "x", 10), "x");
    EXPECT_EQ(ini.readInt("Config", "Verbose", -7), -7);
}

struct IntCase {
    const char* name;
    const char* value;  // null: key missing
    int expected;
    friend void PrintTo(const IntCase& c, std::ostream* os) { *os << c.name; }
};

class IniReadInt : public ::testing::TestWithParam<IntCase> {};

// The default 42 tells a missing or empty value, which gives 42, from text without digits, which
// gives 0.
TEST_P(IniReadInt, ReadsLikeGetPrivateProfileInt) {
    const IntCase& c = GetParam();
    TempFolder folder;
    folder.write("a.ini",
                 std::string("[S]\n") + (c.value ? std::string("K=") + c.value + "\n" : ""));
    EXPECT_EQ(IniFile(folder.file("a.ini")).readInt("S", "K", 42), c.expected);
}

// Reading stops at the first character that is no digit, so "12ms" gives 12 and "2.9" gives 2. The
// prefixes 0x, 0o and 0b choose the base: 0o17 is 8 + 7 = 15. A value too large wraps to 32 bits
// with sign: 4294967295 is 2^32 - 1 and becomes -1.
INSTANTIATE_TEST_SUITE_P(
    Platform_Ini, IniReadInt,
    ::testing::Values(IntCase{"Missing", nullptr, 42}, IntCase{"Empty", "", 42},
                      IntCase{"Decimal", "123", 123}, IntCase{"Negative", "-17", -17},
                      IntCase{"Plus", "+5", 5}, IntCase{"TrailingTextIgnored", "12ms", 12},
                      IntCase{"NoDigitsGivesZero", "abc", 0}, IntCase{"Hexadecimal", "0x1F", 31},
                      IntCase{"Octal", "0o17", 15}, IntCase{"Binary", "0b101", 5},
                      IntCase{"LeadingZeroIsDecimal", "010", 10},
                      IntCase{"WrapsModulo2To32", "4294967295", -1},
                      IntCase{"DecimalPointStops", "2.9", 2}));

struct WriteCase {
    const char* name;
    const char* before;  // null: no file
    const char* section;
    const char* key;
    const char* value;
    const char* after;
    friend void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }
};

class IniWrite : public ::testing::TestWithParam<WriteCase> {};

// The file's lines as they mean something. On Windows the profile functions write every line
// with "\r\n" and (Wine's) leave out empty lines; everything else must be as on Linux.
std::string meaningfulLines(const std::string& text) {
#ifdef _WIN32
    // Rebuilds the text with plain line feeds and no empty lines, so "[A]\r\n\r\nx=1" becomes
    // "[A]\nx=1\n". Both sides of the comparison pass through here.
    std::string lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line feed runs to the end of the text; start then lands past the
        // end and the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines += line + "\n";
        start = end + 1;
    }
    return lines;
#else
    // Here the comparison is exact, down to line ends and empty lines.
    return text;
#endif
}

TEST_P(IniWrite, ChangesOnlyTheKey) {
    const WriteCase& c = GetParam();
    TempFolder folder;
    // Without a text before, the folder stays empty and the write itself must create the file.
    if (c.before != nullptr) folder.write("a.ini", c.before);
    IniFile ini(folder.file("a.ini"));
    ASSERT_TRUE(ini.writeString(c.section, c.key, c.value));
    EXPECT_EQ(meaningfulLines(folder.read("a.ini")), meaningfulLines(c.after));
    // The default "?" shows that an empty value was really stored: a lost key would give "?"
    // instead of "".
    EXPECT_EQ(ini.readString(c.section, c.key, "?", 1000), c.value);
}

// A replaced key keeps its spelling and place but loses the blanks around it: " VERBOSE = 1 "
// becomes "VERBOSE=0". A new key goes after the last key of its section, before the empty line
// that parts it from the next one. A new section is set off by an empty line, added lines take the
// file's own line ends, and a missing final line feed is supplied.
INSTANTIATE_TEST_SUITE_P(
    Platform_Ini, IniWrite,
    ::testing::Values(
        WriteCase{"CreatesFile", nullptr, "Config", "CameraDriver", "<cameradriver.dll>",
                  "[Config]\nCameraDriver=<cameradriver.dll>\n"},
        WriteCase{"ReplacesInPlaceKeepingKeySpelling", "; c\n[config]\n VERBOSE = 1 \nOther=2\n",
                  "Config", "Verbose", "0", "; c\n[config]\nVERBOSE=0\nOther=2\n"},
        WriteCase{"AppendsKeyAtEndOfItsSection", "[A]\nx=1\n\n[B]\ny=2\n", "a", "z", "3",
                  "[A]\nx=1\nz=3\n\n[B]\ny=2\n"},
        WriteCase{"AppendsKeysInWritingOrder", "[A]\nx=1\nz=3\n", "A", "w", "4",
                  "[A]\nx=1\nz=3\nw=4\n"},
        WriteCase{"AppendsSectionAtEnd", "[A]\nx=1\n", "B", "y", "2", "[A]\nx=1\n\n[B]\ny=2\n"},
        WriteCase{"KeepsCrLfLines", "[A]\r\nx=1\r\n", "A", "y", "2", "[A]\r\nx=1\r\ny=2\r\n"},
        WriteCase{"LastLineWithoutLineFeed", "[A]\nx=1", "A", "x", "5", "[A]\nx=5\n"},
        WriteCase{"EmptyValue", "[A]\nx=1\n", "A", "x", "", "[A]\nx=\n"}));

// The object is built before the file exists and kept across an outside change, so a copy of the
// content held in it would give the wrong number.
TEST(Platform_Ini, EveryReadSeesTheFileAsItIsNow) {
    TempFolder folder;
    IniFile ini(folder.file("a.ini"));
    folder.write("a.ini", "[A]\nx=1\n");
    EXPECT_EQ(ini.readInt("A", "x", 0), 1);
    folder.write("a.ini", "[A]\nx=2\n");
    EXPECT_EQ(ini.readInt("A", "x", 0), 2);
}

TEST(Platform_Ini, RefusesWhatAnIniLineCannotHoldAndKeepsTheFile) {
    TempFolder folder;
    folder.write("a.ini", "[A]\nx=1\n");
    IniFile ini(folder.file("a.ini"));
    // Written as it is, the line break would end the value and open a section [B].
    EXPECT_FALSE(ini.writeString("A", "x", "1\n[B]"));
    // The line "x=y=1" would read back as key x with the value "y=1".
    EXPECT_FALSE(ini.writeString("A", "x=y", "1"));
    EXPECT_FALSE(ini.writeString("A", "", "1"));
    // The bracket would close the header "[A]]" too early.
    EXPECT_FALSE(ini.writeString("A]", "x", "1"));
    // A key line "[0=%" would read as the header of a section "0=%" (found by fuzzing).
    EXPECT_FALSE(ini.writeString("[[0", "[0", "%"));
    EXPECT_EQ(folder.read("a.ini"), "[A]\nx=1\n");
}

TEST(Platform_Ini, FailedWriteLeavesTheOldFile) {
    TempFolder folder;
    // The path names a file inside a missing folder: no new file can be made there.
    IniFile ini(folder.file("missing/a.ini"));
    EXPECT_FALSE(ini.writeString("A", "x", "1"));
    // The refused write has not made the missing folder or the file either.
    EXPECT_FALSE(ini.exists());
}

TEST(Platform_Ini, WritingThroughALinkKeepsTheLink) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links are a Linux matter here";
#endif
    TempFolder folder;
    folder.write("real.ini", "[A]\nx=1\n");
    std::filesystem::create_symlink(folder.file("real.ini"), folder.file("link.ini"));
    // The new content must end up in the link's target. Putting a new file in the place of
    // link.ini would turn the link into a plain file and leave real.ini at x=1.
    ASSERT_TRUE(IniFile(folder.file("link.ini")).writeString("A", "x", "2"));
    // is_symlink looks at the link itself, not at what it points to.
    EXPECT_TRUE(std::filesystem::is_symlink(folder.file("link.ini")));
    EXPECT_EQ(folder.read("real.ini"), "[A]\nx=2\n");
}

// Counts every entry in the folder, so a leftover is noticed whatever its name; the second write
// covers the case where the file already exists.
TEST(Platform_Ini, WriteLeavesNoTemporaryFile) {
    TempFolder folder;
    IniFile ini(folder.file("a.ini"));
    ASSERT_TRUE(ini.writeString("A", "x", "1"));
    ASSERT_TRUE(ini.writeString("A", "y", "2"));
    int files = 0;
    for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator(folder.path()))
        ++files;
    EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace pralix::test
