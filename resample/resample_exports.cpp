// The C exports of PralixResample and the registry of live instances. No exception leaves an
// export.
#include <list>
#include <new>

#include "resampler.h"
#include "resampler_instance.h"

using pralix::resample::CResampler;

namespace {

// The live instances, in creation order. Every export except CreateResampler looks its handle up
// here by address before touching it, so a stale or foreign handle is simply not found.
// Unprotected: creation and release must not overlap any other call.
std::list<CResampler*> g_resamplers;

// Compares addresses without dereferencing the handle. Null is never found, since only created
// instances enter the list.
CResampler* find(ResamplerHandle handle) {
    for (CResampler* r : g_resamplers) {
        if (r == handle) return r;
    }
    return nullptr;
}

}  // namespace

extern "C" {

// Returns null on failure. A calibration file that is null, empty or does not load is no failure:
// the instance then works uncalibrated.
PRALIX_EXPORT ResamplerHandle CreateResampler(const char* calibFile, int32_t inRows, int32_t inCols,
                                              float center0, float center1, float size0,
                                              float size1, float angle, int32_t outRows,
                                              int32_t outCols) {
    try {
        // nothrow covers only the allocation of the object itself; what the constructor throws,
        // for example while building maps, reaches the outer catch.
        auto* resampler = new (std::nothrow) CResampler(calibFile, inRows, inCols, center0, center1,
                                                        size0, size1, angle, outRows, outCols);
        if (resampler == nullptr) return nullptr;
        if (!resampler->isValid()) {
            delete resampler;
            return nullptr;
        }
        try {
            // The list node may fail to allocate. An instance that is not listed could never be
            // found or released, so it is deleted here.
            g_resamplers.push_back(resampler);
        } catch (...) {
            delete resampler;
            return nullptr;
        }
        return resampler;
    } catch (...) {
        return nullptr;
    }
}

PRALIX_EXPORT int32_t ReleaseResampler(ResamplerHandle handle) {
    CResampler* resampler = find(handle);
    if (resampler == nullptr) return 0;
    g_resamplers.remove(resampler);
    delete resampler;
    return 1;
}

// Returns the previous mode, or -1 for an unknown handle or a mode above 3, which leaves the mode
// as it was.
PRALIX_EXPORT int32_t SetResampleMode(ResamplerHandle handle, uint32_t mode) {
    CResampler* resampler = find(handle);
    return resampler != nullptr ? resampler->SetResampleMode(mode) : -1;
}

// True means only that the handle was found; the crop is checked when an image is resampled. With
// 1000 input rows, firstRow 100 and rowCount 0 select rows 100 to 899.
PRALIX_EXPORT bool SetCrop(ResamplerHandle handle, int32_t firstRow, int32_t firstCol,
                           int32_t rowCount, int32_t colCount) {
    CResampler* resampler = find(handle);
    if (resampler == nullptr) return false;
    resampler->SetCrop(firstRow, firstCol, rowCount, colCount);
    return true;
}

// Rebuilds or reselects the sample maps only when a value changes and the geometry needs maps.
PRALIX_EXPORT bool SetROI(ResamplerHandle handle, float center0, float center1, float angle) {
    CResampler* resampler = find(handle);
    if (resampler == nullptr) return false;
    try {
        resampler->SetROI(center0, center1, angle);
    } catch (...) {
    }
    return true;
}

// With a null output the result is allocated with malloc and passes to the caller; otherwise
// outputLength must hold the buffer's size on entry. On success it holds the bytes written. For
// three-byte pixels and a 100 by 100 result, a size of exactly 30000 gives three bytes per pixel,
// 40000 or more gives four, and 35000 returns null.
PRALIX_EXPORT uint8_t* ResampleBuffer(ResamplerHandle handle, const uint8_t* pixels, int32_t rows,
                                      int32_t cols, int32_t bytesPerPixel, uint8_t* output,
                                      uint32_t* outputLength) {
    CResampler* resampler = find(handle);
    if (resampler == nullptr) return nullptr;
    try {
        return resampler->ResampleBuffer(pixels, rows, cols, bytesPerPixel, output, outputLength);
    } catch (...) {
        return nullptr;
    }
}

// The result lives in the instance's array state, so it must not be used after ReleaseResampler.
PRALIX_EXPORT ResamplerMatrix ResampleMatr(ResamplerHandle handle, ResamplerMatrix matrix) {
    CResampler* resampler = find(handle);
    if (resampler == nullptr) return nullptr;
    try {
        return resampler->ResampleMatr(matrix);
    } catch (...) {
        return nullptr;
    }
}

PRALIX_EXPORT void* ResampleBitmap(ResamplerHandle handle, const void* /*bitmap*/) {
    (void)find(handle);
    return nullptr;
}

}  // extern "C"
