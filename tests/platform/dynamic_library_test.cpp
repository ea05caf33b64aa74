// Dynamic libraries: loading by name with the other platform's suffix as a fallback, and the
// search beside a folder.
#include "dynamic_library.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "paths.h"
#include "temp_folder.h"

namespace pralix::test {
namespace {

const std::string kLibDir = PRALIX_LIB_DIR;
#ifdef _WIN32
const std::string kOwn = ".dll";
const std::string kForeign = ".so";
#else
const std::string kOwn = ".so";
const std::string kForeign = ".dll";
#endif

TEST(Platform_DynamicLibrary, LoadsByPathAndFindsSymbols) {
    auto library = DynamicLibrary::load(joinPath(kLibDir, "PralixCalib" + kOwn));
    ASSERT_NE(library, nullptr) << DynamicLibrary::lastError();
    EXPECT_NE(library->symbol("__loadPose2D"), nullptr);
    EXPECT_EQ(library->symbol("noSuchSymbol"), nullptr);
    EXPECT_EQ(library->symbol(nullptr), nullptr);
}

TEST(Platform_DynamicLibrary, ForeignSuffixFallsBackToOwnInAnyLetterCase) {
    std::string upper = kForeign;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto library = DynamicLibrary::load(joinPath(kLibDir, "PralixCalib" + upper));
    ASSERT_NE(library, nullptr) << DynamicLibrary::lastError();
    EXPECT_EQ(library->path(), joinPath(kLibDir, "PralixCalib" + kOwn));
}

TEST(Platform_DynamicLibrary, BareNameIsFoundInTheSearchFolder) {
    // A copy under a name of its own in a folder of its own: neither the system's search nor the
    // program's folder (which Windows searches) holds it.
    TempFolder folder;
    std::filesystem::copy_file(joinPath(kLibDir, "PralixCalib" + kOwn),
                               folder.file("SearchedCalib" + kOwn));
    EXPECT_EQ(DynamicLibrary::load("SearchedCalib" + kForeign), nullptr);
    {
        auto library = DynamicLibrary::load("SearchedCalib" + kForeign, folder.path());
        ASSERT_NE(library, nullptr) << DynamicLibrary::lastError();
        EXPECT_EQ(library->path(), joinPath(folder.path(), "SearchedCalib" + kOwn));
        EXPECT_NE(library->symbol("__loadPose2D"), nullptr);
    }
}

TEST(Platform_DynamicLibrary, NameWithAFolderIsNotSearched) {
    EXPECT_EQ(DynamicLibrary::load("sub/PralixCalib" + kOwn, kLibDir), nullptr);
#ifdef _WIN32
    EXPECT_EQ(DynamicLibrary::load("sub\\PralixCalib" + kOwn, kLibDir), nullptr);
#endif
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
#ifdef _WIN32
    // DLLs and programs share the build's bin/ folder.
    EXPECT_EQ(moduleDirectory(), fullPath(kLibDir));
#else
    EXPECT_EQ(moduleDirectory(),
              std::filesystem::canonical("/proc/self/exe").parent_path().string());
#endif
}

}  // namespace
}  // namespace pralix::test
