// CResampler: one resampler instance with its calibration, crop, ROI and sample maps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veclune.h"

namespace pralix::resample {

namespace vl = pralix::veclune;

// Sample maps of earlier regions. A camera that cycles through several centres (and angles) calls
// SetROI before every image; the maps of each region, and the interpolation taps derived from
// them at the first image, are kept so that a region met again costs no rebuild. Entries are
// keyed by the centre and the angle, compared bit for bit: everything else that the maps are
// built from (calibration, pose, sizes) is fixed for the life of the instance, and the crop acts
// only on the taps, which are checked against the image shape at every use. A hit therefore gives
// exactly the maps a fresh build would give.
//
// A region costs about 16 bytes per output pixel (two float maps and the taps). Every instance
// holds its current region; the regions it keeps beyond that come out of one budget shared by all
// instances of the process, so that a scanner of many cameras and calibration sets fits the
// address space of a 32-bit host: kDefaultMapCacheBytes, 1 GiB on 64-bit targets and 128 MiB on
// 32-bit ones (16 or 2 regions of a 2048 x 2048 output). The environment variable
// PRALIX_RESAMPLE_MAP_CACHE_MB, read at each creation, sets another budget in MiB (0 keeps only
// the current regions). A region that the budget cannot hold when SetROI leaves it is freed
// (the regions already kept stay: evicting them for it would only trade one rebuild for another
// in a cycle that does not fit). Within an instance, setMapCacheLimit also bounds its own regions,
// the least recently used going first. The maps made at creation are not kept once SetROI leaves
// them, so that an instance whose ROI moves once, to the single centre of its camera, holds one
// region, as it would without a cache.
inline constexpr uint64_t kDefaultMapCacheBytes =
    sizeof(void*) >= 8 ? uint64_t{1} << 30 : uint64_t{128} << 20;

// Not thread-safe: calls on one instance must not overlap. Construction and destruction use only
// the instance's own array state (and the array library's thread-safe registry).
class CResampler {
public:
    // Construction as CreateResampler describes it; check isValid() afterwards (false only when
    // the array state could not be made).
    CResampler(const char* calibFile, int32_t inRows, int32_t inCols, float center0,
               float center1, float size0, float size1, float angle, int32_t outRows,
               int32_t outCols);
    ~CResampler();
    CResampler(const CResampler&) = delete;
    CResampler& operator=(const CResampler&) = delete;

    bool isValid() const { return m_state != nullptr; }

    int32_t SetResampleMode(uint32_t mode);
    void SetCrop(int32_t firstRow, int32_t firstCol, int32_t rowCount, int32_t colCount);
    void SetROI(float center0, float center1, float angle);
    uint8_t* ResampleBuffer(const uint8_t* pixels, int32_t rows, int32_t cols,
                            int32_t bytesPerPixel, uint8_t* output, uint32_t* outputLength);
    vl::Matr ResampleMatr(vl::Matr matrix);

    // True when the output is interpolated through the sample maps rather than cut as a window.
    bool NeedsMap() const;

    // What the map cache holds and has done, for tests and benchmarks.
    struct MapCacheStats {
        size_t regions;  // map pairs held, the current one included
        uint64_t bytes;  // their bytes as the limit counts them
        uint64_t builds;  // map builds since creation
        uint64_t hits;    // SetROI calls served from the cache
    };
    MapCacheStats mapCacheStats() const;
    // Sets this instance's own byte limit (its current region included; none by default) and
    // evicts down to it.
    void setMapCacheLimit(uint64_t bytes);
    // The budget shared by every instance of the process for regions kept beyond the current
    // ones, and the bytes of it in use. Setting it frees nothing: kept regions go as their
    // instances move on or end, and no region is kept while the budget is exceeded.
    static void setProcessMapCacheBudget(uint64_t bytes);
    static uint64_t processMapCacheBudget();
    static uint64_t processMapCacheBytes();

private:
    // A rectangle of input pixels: first row and column, rows and columns.
    struct Region {
        int32_t firstRow, firstCol, rows, cols;
    };

    // The input region that ResampleBuffer interpolates straight from the caller's pixels, or
    // none when the image takes the route through matrices (plain window, no maps, a crop that
    // does not fit, fewer than two columns).
    std::optional<Region> directRegion() const;
    uint8_t* interpolateDirectly(const Region& region, const uint8_t* pixels, int32_t bytesPerPixel,
                                 uint8_t* output, uint32_t* outputLength);
    // The maps of one region: its key, the two maps (kept arrays of m_state) and when it was last
    // made current.
    struct CachedMaps {
        uint32_t key[3];  // bits of centre 0, centre 1, angle
        vl::Matr rowMap, colMap;
        uint64_t lastUse;
        bool keep;  // false for the maps of creation: freed when SetROI leaves them
    };

    void BuildMap(bool keep);
    // Makes the maps of the current centre and angle current: from the cache or by a build.
    void selectMaps();
    // Leaves the current maps: they stay cached, or go when they are not to be kept.
    void leaveCurrentMaps();
    // Frees least recently used regions other than the current one until the held bytes plus
    // incoming fit the limit (or no other region is left).
    void evict(uint64_t incoming);
    void freeEntry(size_t index);
    // Brings this instance's share of the process budget to the bytes of the regions it keeps
    // beyond the current one; false when that would exceed the budget (nothing is then added).
    bool chargeKeptRegions();
    // 64-bit: two maps and the taps of one region may exceed 4 GiB together on 32-bit targets.
    uint64_t regionBytes() const;
    vl::Matr ApplyMapping(vl::Matr img);
    vl::Matr cutWindow(vl::Matr img);
    uint8_t* MatrToBuffer(vl::Matr m, uint8_t* output, uint32_t* outputLength);

    vl::ArrState* m_state = nullptr;
    std::string m_calibFile;
    vl::CalibHandle m_calib = nullptr;
    vl::Mat33f m_pose{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    int32_t m_inRows, m_inCols;
    int32_t m_cropFirstRow = 0, m_cropFirstCol = 0, m_cropLastRow = 0, m_cropLastCol = 0;
    float m_center[2];
    float m_size[2];
    float m_angle;
    int32_t m_outRows, m_outCols;
    // The current maps: those of m_maps[m_current], or null.
    vl::Matr m_rowMap = nullptr;
    vl::Matr m_colMap = nullptr;
    std::vector<CachedMaps> m_maps;
    static constexpr size_t kNoMaps = SIZE_MAX;
    size_t m_current = kNoMaps;
    uint64_t m_mapCacheLimit = UINT64_MAX;
    uint64_t m_charged = 0;  // this instance's share of the process budget
    uint64_t m_useClock = 0;
    uint64_t m_builds = 0;
    uint64_t m_hits = 0;
};

}  // namespace pralix::resample
