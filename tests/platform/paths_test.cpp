// Path helpers: joining, the absolute-path rule and the lexical full path, with the paths of
// each platform.
#include "paths.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace pralix::test {
namespace {

// Checks the path helpers on plain strings, with separate expectations for Windows and for other
// systems where their separators and roots differ. The paths need not exist, as the helpers work
// on the text; only a relative path given to fullPath depends on the process's current folder.
TEST(Platform_Paths, JoinAddsOneSeparator) {
#ifdef _WIN32
    EXPECT_EQ(joinPath("C:\\sys", "Mosaicor.ini"), "C:\\sys\\Mosaicor.ini");
    EXPECT_EQ(joinPath("C:\\sys\\", "Mosaicor.ini"), "C:\\sys\\Mosaicor.ini");
    EXPECT_EQ(joinPath("C:/sys/", "Mosaicor.ini"), "C:/sys/Mosaicor.ini");
    EXPECT_EQ(joinPath("C:\\", "Mosaicor.ini"), "C:\\Mosaicor.ini");
#else
    EXPECT_EQ(joinPath("/sys", "Mosaicor.ini"), "/sys/Mosaicor.ini");
    EXPECT_EQ(joinPath("/sys/", "Mosaicor.ini"), "/sys/Mosaicor.ini");
#endif
    EXPECT_EQ(joinPath("", "Mosaicor.ini"), "Mosaicor.ini");
}

// The rule is the same on every platform, so drive and share paths count as absolute on Linux too.
// A drive is one letter and a colon: "D:" passes, while "ab:c" has its colon one place too late.
TEST(Platform_Paths, AbsoluteRuleOfConfigurationValues) {
    EXPECT_TRUE(isAbsolutePath("/etc/x"));
    EXPECT_TRUE(isAbsolutePath("\\\\srv\\c1.txt"));
    EXPECT_TRUE(isAbsolutePath("D:\\c1.txt"));
    EXPECT_TRUE(isAbsolutePath("D:"));
    EXPECT_FALSE(isAbsolutePath("cal/c1.txt"));
    EXPECT_FALSE(isAbsolutePath("./c1.txt"));
    EXPECT_FALSE(isAbsolutePath(""));
    EXPECT_FALSE(isAbsolutePath("ab:c"));
}

TEST(Platform_Paths, FullPathFoldsDotsLexically) {
    const std::string here = std::filesystem::current_path().string();
#ifdef _WIN32
    EXPECT_EQ(fullPath("C:\\sys\\.\\cal\\..\\c1.txt"), "C:\\sys\\c1.txt");
    EXPECT_EQ(fullPath("C:\\sys\\a\\b\\..\\..\\c1.txt"), "C:\\sys\\c1.txt");
    EXPECT_EQ(fullPath("C:/sys/a/../c1.txt"), "C:\\sys\\c1.txt");
    EXPECT_EQ(fullPath("C:\\..\\..\\c1.txt"), "C:\\c1.txt");
    EXPECT_EQ(fullPath("C:\\sys\\cal\\"), "C:\\sys\\cal");
    EXPECT_EQ(fullPath("C:\\"), "C:\\");
    EXPECT_EQ(fullPath("x\\..\\y"), joinPath(here, "y"));
#else
    EXPECT_EQ(fullPath("/sys/./cal/../c1.txt"), "/sys/c1.txt");
    EXPECT_EQ(fullPath("/sys/a/b/../../c1.txt"), "/sys/c1.txt");
    // Going up from the root stays at the root.
    EXPECT_EQ(fullPath("/../../c1.txt"), "/c1.txt");
    EXPECT_EQ(fullPath("/sys/cal/"), "/sys/cal");
    EXPECT_EQ(fullPath("/"), "/");
#endif
    // The folder x is not looked for: "x/.." cancels out in the text, and y is joined to the
    // current folder.
    EXPECT_EQ(fullPath("x/../y"), joinPath(here, "y"));
    EXPECT_EQ(fullPath(""), here);
}

TEST(Platform_Paths, DirectoryOf) {
#ifdef _WIN32
    EXPECT_EQ(directoryOf("C:\\a\\b\\c.dll"), "C:\\a\\b");
    EXPECT_EQ(directoryOf("C:/a/b/c.dll"), "C:/a/b");
    EXPECT_EQ(directoryOf("C:\\c.dll"), "C:\\");
    EXPECT_EQ(directoryOf("\\\\srv\\share\\c.dll"), "\\\\srv\\share");
#else
    EXPECT_EQ(directoryOf("/a/b/c.so"), "/a/b");
    // The root keeps its separator, since without it nothing would be left.
    EXPECT_EQ(directoryOf("/c.so"), "/");
#endif
    // A bare name gives "." and not an empty string, so the result still names a folder.
    EXPECT_EQ(directoryOf("c.so"), ".");
}

}  // namespace
}  // namespace pralix::test
