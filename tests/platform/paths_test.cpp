// Path helpers: joining, the absolute-path rule and the lexical full path.
#include "paths.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace pralix::test {
namespace {

TEST(Platform_Paths, JoinAddsOneSeparator) {
    EXPECT_EQ(joinPath("/sys", "Mosaicor.ini"), "/sys/Mosaicor.ini");
    EXPECT_EQ(joinPath("/sys/", "Mosaicor.ini"), "/sys/Mosaicor.ini");
    EXPECT_EQ(joinPath("", "Mosaicor.ini"), "Mosaicor.ini");
}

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
    EXPECT_EQ(fullPath("/sys/./cal/../c1.txt"), "/sys/c1.txt");
    EXPECT_EQ(fullPath("/sys/a/b/../../c1.txt"), "/sys/c1.txt");
    EXPECT_EQ(fullPath("/../../c1.txt"), "/c1.txt");
    EXPECT_EQ(fullPath("/sys/cal/"), "/sys/cal");
    EXPECT_EQ(fullPath("/"), "/");
    const std::string here = std::filesystem::current_path().string();
    EXPECT_EQ(fullPath("x/../y"), here + "/y");
    EXPECT_EQ(fullPath(""), here);
}

TEST(Platform_Paths, DirectoryOf) {
    EXPECT_EQ(directoryOf("/a/b/c.so"), "/a/b");
    EXPECT_EQ(directoryOf("/c.so"), "/");
    EXPECT_EQ(directoryOf("c.so"), ".");
}

}  // namespace
}  // namespace pralix::test
