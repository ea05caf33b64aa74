// Helpers for the image filter tests: reference images written to temporary files, an owned
// filter handle, and calls of the exports over cv::Mat images.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "image_filter.h"

namespace pralix::test {

// A file in the temporary folder named after the running test, removed at the end of the test.
// Given an image it is written through OpenCV (the extension picks the format), given text it
// holds that text.
class TempFile {
public:
    TempFile(const cv::Mat& image, const std::string& extension) : path_(makePath(extension)) {
        EXPECT_TRUE(cv::imwrite(path_.string(), image)) << path_;
    }
    TempFile(const std::string& text, const std::string& extension) : path_(makePath(extension)) {
        std::FILE* file = std::fopen(path_.string().c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    ~TempFile() { std::filesystem::remove(path_); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    std::string path() const { return path_.string(); }

private:
    static std::filesystem::path makePath(const std::string& extension) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("imagefilter_") + info->test_suite_name() + "_" +
                           info->name() + "_" + std::to_string(counter_++) + extension;
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        return std::filesystem::temp_directory_path() / name;
    }
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

// A filter handle released at the end of its life.
class Filter {
public:
    Filter(const char* referencePath, const char* options)
        : handle_(CreateFilter("f", referencePath, options)) {}
    ~Filter() { ReleaseFilter(handle_); }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;
    FilterHandle handle() const { return handle_; }

    // ExecuteFilter over two images of 8-bit channels.
    int32_t execute(const cv::Mat& source, cv::Mat& destination, const char* options) const {
        const FilterImage in = describe(source);
        const FilterImage out = describe(destination);
        return ExecuteFilter(handle_, &in, &out, options);
    }

    // The reply and the result of one command, with a reply buffer of replyLength bytes.
    struct Answer {
        int32_t result;
        std::string reply;
    };
    Answer command(const char* text, int32_t replyLength = 256) const {
        std::string buffer(size_t(replyLength > 0 ? replyLength : 0) + 1, '#');
        const int32_t result = ExecuteCommand(handle_, text, buffer.data(), replyLength);
        const size_t end = buffer.find('\0');
        return {result,
                end == std::string::npos ? std::string("<untouched>") : buffer.substr(0, end)};
    }
    int32_t get(const char* name) const {
        const Answer answer = command((std::string("get;value=") + name).c_str());
        return std::stoi(answer.reply.substr(answer.reply.find('=') + 1));
    }

    static FilterImage describe(const cv::Mat& image) {
        return {image.rows, image.cols, uint8_t(image.elemSize()), image.data};
    }

private:
    FilterHandle handle_;
};

}  // namespace pralix::test
