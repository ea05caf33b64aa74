// CResampler: one resampler instance with its calibration, crop, ROI and sample maps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "veclune.h"

namespace pralix::resample {

namespace vl = pralix::veclune;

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
    void BuildMap();
    void dropMaps();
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
    vl::Matr m_rowMap = nullptr;
    vl::Matr m_colMap = nullptr;
};

}  // namespace pralix::resample
