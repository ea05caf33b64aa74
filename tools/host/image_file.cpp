// PNG through libpng's simplified writer; PGM/PPM written directly.
#include "image_file.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace pralix::host {

namespace {

// B,G,R(,x) pixels to R,G,B.
std::vector<uint8_t> toRgb(const ImageView& image) {
    // Both factors are widened before multiplying, so a 50000 x 50000 image gives 2500000000
    // pixels instead of overflowing a 32-bit int.
    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    const size_t step = static_cast<size_t>(image.bytesPerPixel);
    std::vector<uint8_t> rgb(pixels * 3);
    // Callers pass 3 or 4 bytes per pixel, and step skips the unused fourth one. A pixel stored as
    // 10, 20, 30, x comes out as 30, 20, 10.
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* s = image.pixels + i * step;
        rgb[3 * i] = s[2];
        rgb[3 * i + 1] = s[1];
        rgb[3 * i + 2] = s[0];
    }
    return rgb;
}

// The simplified writer's description of the image and the pixels it takes: grey stays grey
// (16-bit samples in the machine's byte order), colour becomes R,G,B. The pixels point into
// image or into one of the two buffers.
const void* pngPixels(const ImageView& image, png_image& png, std::vector<uint8_t>& rgb,
                      std::vector<uint16_t>& grey16) {
    // libpng's simplified API expects a zeroed structure with only the version set beforehand.
    // Leftover stack bytes could be taken for a live opaque pointer, flags or warnings.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    switch (image.bytesPerPixel) {
        case 1:
            png.format = PNG_FORMAT_GRAY;
            return image.pixels;
        case 2: {
            const size_t count =
                static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
            // The samples go into the caller's buffer because the returned pointer refers to it
            // and must outlive this call.
            grey16.resize(count);
            // Built by shifts, so the result doesn't depend on the machine's byte order: bytes
            // 0x34, 0x12 become 0x1234.
            for (size_t i = 0; i < count; ++i)
                grey16[i] =
                    static_cast<uint16_t>(image.pixels[2 * i] | image.pixels[2 * i + 1] << 8);
            png.format = PNG_FORMAT_LINEAR_Y;
            return grey16.data();
        }
        // isImage has limited the size to 1 to 4 bytes, so this branch takes 3 and 4.
        default:
            rgb = toRgb(image);
            png.format = PNG_FORMAT_RGB;
            return rgb.data();
    }
}

std::string writePng(const std::string& path, const ImageView& image) {
    png_image png;
    // Both buffers live here, next to the write, since pixels may point into either one.
    std::vector<uint8_t> rgb;
    std::vector<uint16_t> grey16;
    const void* pixels = pngPixels(image, png, rgb, grey16);
    // The first 0 asks for no reduction to 8 bits, so 16-bit grey keeps its depth. The second is
    // the row stride, where 0 means packed rows, top first.
    if (png_image_write_to_file(&png, path.c_str(), 0, pixels, 0, nullptr) == 0) {
        std::string reason = png.message;
        png_image_free(&png);
        return "cannot write " + path + ": " + reason;
    }
    return {};
}

// The gate for both public writers, as the helpers index pixels without checks of their own. It
// can't see the buffer's length: the caller must supply width x height x bytesPerPixel bytes.
bool isImage(const ImageView& image) {
    return image.width > 0 && image.height > 0 && image.pixels != nullptr &&
           image.bytesPerPixel >= 1 && image.bytesPerPixel <= 4;
}

// unique_ptr doesn't call its deleter for null, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string writePnm(const std::string& path, const ImageView& image) {
    const bool grey = image.bytesPerPixel <= 2;
    std::vector<uint8_t> data;
    const size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    if (image.bytesPerPixel == 1) {
        data.assign(image.pixels, image.pixels + count);
    } else if (image.bytesPerPixel == 2) {
        // PGM stores 16-bit samples most significant byte first.
        data.resize(2 * count);
        for (size_t i = 0; i < count; ++i) {
            // A sample of 0x1234 lies in memory as 34 12 and goes to the file as 12 34.
            data[2 * i] = image.pixels[2 * i + 1];
            data[2 * i + 1] = image.pixels[2 * i];
        }
    } else {
        data = toRgb(image);
    }
    // Binary mode matters on Windows, where text mode would turn each 0x0A byte of pixel data into
    // two bytes.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) return "cannot write " + path + ": " + std::strerror(errno);
    // A 640 x 480 image with 16-bit grey gets P5, 640 480 and 65535 on three lines, followed by
    // 614400 data bytes. A maximum above 255 is what tells a reader that samples take two bytes.
    const std::string header = std::string(grey ? "P5" : "P6") + "\n" +
                               std::to_string(image.width) + " " + std::to_string(image.height) +
                               "\n" + (image.bytesPerPixel == 2 ? "65535" : "255") + "\n";
    const bool written =
        std::fwrite(header.data(), 1, header.size(), file.get()) == header.size() &&
        std::fwrite(data.data(), 1, data.size(), file.get()) == data.size();
    // Buffered data may reach the disk only in fclose, so its result counts as part of the write.
    // release() keeps the deleter from closing a second time; after a failed fwrite the fclose is
    // skipped and the deleter closes the file.
    if (!written || std::fclose(file.release()) != 0)
        return "cannot write " + path + ": " + std::strerror(errno);
    return {};
}

}  // namespace

std::string imageExtension(ImageFormat format, int bytesPerPixel) {
    if (format == ImageFormat::Png) return ".png";
    // The limit of 2 must match the grey test in writePnm, or the extension would contradict the
    // P5 or P6 in the header.
    return bytesPerPixel <= 2 ? ".pgm" : ".ppm";
}

std::string writeImage(const std::string& path, const ImageView& image, ImageFormat format) {
    // Checked before any file is opened, so a rejected image leaves an existing file at path
    // untouched.
    if (!isImage(image))
        return "cannot write " + path + ": no image (" + std::to_string(image.width) + "x" +
               std::to_string(image.height) + ", " + std::to_string(image.bytesPerPixel) +
               " bytes per pixel)";
    return format == ImageFormat::Png ? writePng(path, image) : writePnm(path, image);
}

std::string encodePng(const ImageView& image, std::vector<uint8_t>& png) {
    png.clear();
    if (!isImage(image)) return "no image to encode";
    png_image description;
    std::vector<uint8_t> rgb;
    std::vector<uint16_t> grey16;
    const void* pixels = pngPixels(image, description, rgb, grey16);
    // The first call measures, the second writes.
    png_alloc_size_t size = 0;
    if (png_image_write_to_memory(&description, nullptr, &size, 0, pixels, 0, nullptr) == 0) {
        std::string reason = description.message;
        png_image_free(&description);
        return "cannot encode the image as PNG: " + reason;
    }
    // size now holds the byte count from the measuring call and serves as the buffer's capacity in
    // the next one.
    png.resize(size);
    if (png_image_write_to_memory(&description, png.data(), &size, 0, pixels, 0, nullptr) == 0) {
        std::string reason = description.message;
        png_image_free(&description);
        png.clear();
        return "cannot encode the image as PNG: " + reason;
    }
    // The second call sets size to the bytes it really wrote, and the vector is cut to that.
    png.resize(size);
    return {};
}

}  // namespace pralix::host
