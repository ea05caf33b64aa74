// Dynamic libraries: loading by name with the ".dll" fallback and the search beside a folder.
#include "dynamic_library.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "paths.h"

namespace pralix::test {
namespace {

const std::string kLibDir = PRALIX_LIB_DIR;

TEST(Platform_DynamicLibrary, LoadsByPathAndFindsSymbols) {
    auto library = DynamicLibrary::load(joinPath(kLibDir, "PralixCalib.so"));
    ASSERT_NE(library, nullptr) << DynamicLibrary::lastError();
    EXPECT_NE(library->symbol("__loadPose2D"), nullptr);
    EXPECT_EQ(library->symbol("noSuchSymbol"), nullptr);
    EXPECT_EQ(library->symbol(nullptr), nullptr);
}

TEST(Platform_DynamicLibrary, DllNameFallsBackToSoInAnyLetterCase) {
    auto library = DynamicLibrary::load(joinPath(kLibDir, "PralixCalib.DLL"));
    ASSERT_NE(library, nullptr) << DynamicLibrary::lastError();
    EXPECT_EQ(library->path(), joinPath(kLibDir, "PralixCalib.so"));
}

TEST(Platform_DynamicLibrary, BareNameIsFoundInTheSearchFolder) {
    EXPECT_EQ(DynamicLibrary::load("PralixCalib.dll"), nullptr);
    auto library = DynamicLibrary::load("PralixCalib.dll", kLibDir);
    ASSERT_NE(library, nullptr) << DynamicLibrary::lastError();
    EXPECT_EQ(library->path(), joinPath(kLibDir, "PralixCalib.so"));
}

TEST(Platform_DynamicLibrary, NameWithAFolderIsNotSearched) {
    EXPECT_EQ(DynamicLibrary::load("sub/PralixCalib.so", kLibDir), nullptr);
}

TEST(Platform_DynamicLibrary, FailuresSayWhy) {
    EXPECT_EQ(DynamicLibrary::load(""), nullptr);
    EXPECT_FALSE(DynamicLibrary::lastError().empty());
    EXPECT_EQ(DynamicLibrary::load(joinPath(kLibDir, "NoSuch.dll")), nullptr);
    EXPECT_NE(DynamicLibrary::lastError().find("NoSuch"), std::string::npos);
}

// Another library is not the module of this code, however it was loaded; the module itself is
// (Mosaicor refusing itself as its camera driver shows that through its exports).
TEST(Platform_DynamicLibrary, OtherLibrariesAreNotTheModuleOfThisCode) {
    auto byPath = DynamicLibrary::load(joinPath(kLibDir, "PralixCalib.so"));
    auto byName = DynamicLibrary::load("PralixCalib.dll", kLibDir);
    ASSERT_NE(byPath, nullptr) << DynamicLibrary::lastError();
    ASSERT_NE(byName, nullptr) << DynamicLibrary::lastError();
    EXPECT_FALSE(byPath->isModuleOfThisCode());
    EXPECT_FALSE(byName->isModuleOfThisCode());
}

TEST(Platform_DynamicLibrary, ModuleDirectoryIsTheFolderOfTheProgram) {
    EXPECT_EQ(moduleDirectory(),
              std::filesystem::canonical("/proc/self/exe").parent_path().string());
}

}  // namespace
}  // namespace pralix::test
