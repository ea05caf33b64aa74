// The resampler of one calibration set: a resampler library loaded by name and one instance.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dynamic_library.h"
#include "resampler.h"

namespace pralix::mosaicor {

using CreateResamplerFn = ResamplerHandle (*)(const char* calibFile, int32_t inRows, int32_t inCols,
                                              float center0, float center1, float size0,
                                              float size1, float angle, int32_t outRows,
                                              int32_t outCols);
using ReleaseResamplerFn = int32_t (*)(ResamplerHandle handle);
using SetResampleModeFn = int32_t (*)(ResamplerHandle handle, uint32_t mode);
using SetCropFn = bool (*)(ResamplerHandle handle, int32_t firstRow, int32_t firstCol,
                           int32_t rowCount, int32_t colCount);
using SetROIFn = bool (*)(ResamplerHandle handle, float center0, float center1, float angle);
using ResampleBufferFn = uint8_t* (*)(ResamplerHandle handle, const uint8_t* pixels, int32_t rows,
                                      int32_t cols, int32_t bytesPerPixel, uint8_t* output,
                                      uint32_t* outputLength);
using ResampleBitmapFn = void* (*)(ResamplerHandle handle, const void* bitmap);
using ResampleMatrFn = ResamplerMatrix (*)(ResamplerHandle handle, ResamplerMatrix matrix);

// A point of the configuration's object coordinates: first (the "_x" key, along the rows of
// the resampled image) and second (the "_y" key, along its columns).
using FloatPair = std::pair<float, float>;

// One loaded resampler library with its entry points and one resampler instance. A library
// that does not load, or lacks an entry point, leaves the matching members null; calls that
// need them are skipped. Owned by a member camera's calibrations list. Created and destroyed on
// the host's thread; used under the camera's lock.
class ResamplerBinding {
public:
    // Stores the arguments (centers and angles start with the single centre and angle), loads
    // libraryPath with the platform's search and binds the eight entry points. The instance is
    // made by createInstance().
    ResamplerBinding(std::string libraryPath, std::string calibFile, int32_t inRows, int32_t inCols,
                     FloatPair center, FloatPair extent, float angle, int32_t outRows,
                     int32_t outCols);
    // When the library is loaded: releases the instance (when both it and ReleaseResampler
    // exist), then unloads the library.
    ~ResamplerBinding();
    ResamplerBinding(const ResamplerBinding&) = delete;
    ResamplerBinding& operator=(const ResamplerBinding&) = delete;

    bool isLoaded() const { return module != nullptr; }

    // Releases an instance made earlier and makes a new one from the first centre and the first
    // angle; true when CreateResampler gave a handle.
    bool createInstance();

    // Moves the region to the one of scan scanIndex: the centres and the angles are cycled
    // independently (scan s uses centre s mod count and angle s mod count). Does nothing without
    // centres or without SetROI.
    void applyScanRoi(unsigned scanIndex);

    const std::string libraryPath;
    std::unique_ptr<DynamicLibrary> module;  // null when the library did not load
    CreateResamplerFn CreateResampler = nullptr;
    ReleaseResamplerFn ReleaseResampler = nullptr;
    SetResampleModeFn SetResampleMode = nullptr;
    SetCropFn SetCrop = nullptr;
    SetROIFn SetROI = nullptr;
    ResampleBufferFn ResampleBuffer = nullptr;
    ResampleBitmapFn ResampleBitmap = nullptr;  // bound, never called
    ResampleMatrFn ResampleMatr = nullptr;      // bound, never called
    const std::string calibFile;
    ResamplerHandle handle = nullptr;
    const int32_t inRows;  // the camera's height
    const int32_t inCols;  // the camera's width
    const FloatPair extent;
    std::vector<FloatPair> centers;  // region centre per scan
    std::vector<float> angles;       // region angle per scan, degrees; never empty
    const int32_t outRows;
    const int32_t outCols;
};

// A new binding with its instance already created (whether creation succeeded is not looked
// at: a binding without a handle only makes the resampler's calls fail).
std::unique_ptr<ResamplerBinding> bindResampler(const std::string& libraryPath,
                                                const std::string& calibFile, int inRows,
                                                int inCols, float centerX, float centerY,
                                                float extentX, float extentY, int outRows,
                                                int outCols, float angle);

}  // namespace pralix::mosaicor
