// Helpers for the calibration tests: temporary calibration files and an owned Calib.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "calib.h"

namespace pralix::test {

// A file with the given contents in the test's temporary folder, removed at the end of the test.
class TempFile {
public:
    explicit TempFile(const std::string& contents) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                           std::to_string(counter_++) + ".cal";
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        path_ = std::filesystem::temp_directory_path() / name;
        std::ofstream(path_, std::ios::binary) << contents;
    }
    ~TempFile() { std::filesystem::remove(path_); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    std::string path() const { return path_.string(); }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

// A Calib that is initialised on construction and released at the end of its life.
struct OwnedCalib {
    Calib calib;
    CalibMatrix pose{{9, 9, 9, 9, 9, 9, 9, 9, 9}};
    OwnedCalib() { __initCalib(&calib); }
    ~OwnedCalib() { __freeCalib(&calib); }
    OwnedCalib(const OwnedCalib&) = delete;
    OwnedCalib& operator=(const OwnedCalib&) = delete;
    int load(const std::string& path) { return __loadPose2D(path.c_str(), &calib, &pose); }
};

inline constexpr CalibMatrix kIdentity{{1, 0, 0, 0, 1, 0, 0, 0, 1}};

}  // namespace pralix::test
