// CResampler: sample maps from ROI, calibration and pose; per image copy in, optional crop, one
// interpolation pass or window cut, copy out. Every array lives in the instance's array state;
// each map build and each resampling call runs in a chain of its own, so that only the maps,
// the calibration and ResampleMatr results outlive a call.
#include "resampler_instance.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "bilinear.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace pralix::resample {
namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;
// Output pixels per band of a map build: 128 KiB per point matrix of a band.
constexpr int32_t kMapBandPoints = 16384;

// Truncates toward zero; false when the value is not a number or beyond int32.
bool truncToInt(float value, int64_t* out) {
    if (!(std::fabs(value) < 2147483648.0f)) return false;
    *out = static_cast<int64_t>(value);
    return true;
}

#if defined(__x86_64__) || defined(__i386__)
// Four pixels per step: sixteen bytes read (the last four unused), shuffled into four elements.
__attribute__((target("ssse3"))) int32_t expandSsse3(const uint8_t* in, uint8_t* out, int32_t cols) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    int32_t j = 0;
    for (; j + 6 <= cols; j += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j), _mm_shuffle_epi8(v, spread));
    }
    return j;
}

// Four elements per step into twelve bytes; sixteen are written, the last four overwritten by
// the next step, and the loop stops while the sixteen still lie inside the row.
__attribute__((target("ssse3"))) int32_t packSsse3(const uint8_t* in, uint8_t* out, int32_t cols) {
    const __m128i gather = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int32_t j = 0;
    for (; j + 6 <= cols; j += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * j), _mm_shuffle_epi8(v, gather));
    }
    return j;
}

bool hasSsse3() {
    static const bool supported = __builtin_cpu_supports("ssse3");
    return supported;
}
#endif

// Three-byte pixels into four-byte elements with 0 in the fourth byte. Each remaining pixel is
// read as four bytes (little-endian) and masked, except the last, whose fourth byte lies past
// the row.
void expandRow(const uint8_t* in, uint8_t* out, int32_t cols) {
    int32_t j = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (hasSsse3()) j = expandSsse3(in, out, cols);
#endif
    for (; j + 1 < cols; ++j) {
        uint32_t v;
        std::memcpy(&v, in + 3 * j, 4);
        v &= 0x00FFFFFFu;
        std::memcpy(out + 4 * j, &v, 4);
    }
    for (; j < cols; ++j) {
        out[4 * j] = in[3 * j];
        out[4 * j + 1] = in[3 * j + 1];
        out[4 * j + 2] = in[3 * j + 2];
        out[4 * j + 3] = 0;
    }
}

// Four-byte elements into three-byte pixels: each element is written as four bytes, whose
// fourth the next pixel overwrites; the last is written byte by byte.
void packRow(const uint8_t* in, uint8_t* out, int32_t cols) {
    int32_t j = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (hasSsse3()) j = packSsse3(in, out, cols);
#endif
    for (; j + 1 < cols; ++j) std::memcpy(out + 3 * j, in + 4 * j, 4);
    for (; j < cols; ++j) std::memcpy(out + 3 * j, in + 4 * j, 3);
}

// The budget of kept regions shared by every instance of the process.
struct MapCacheBudget {
    std::mutex lock;
    uint64_t limit = kDefaultMapCacheBytes;
    uint64_t used = 0;
};

MapCacheBudget& processBudget() {
    static MapCacheBudget budget;
    return budget;
}

}  // namespace

void CResampler::setProcessMapCacheBudget(uint64_t bytes) {
    MapCacheBudget& budget = processBudget();
    std::lock_guard<std::mutex> hold(budget.lock);
    budget.limit = bytes;
}

uint64_t CResampler::processMapCacheBudget() {
    MapCacheBudget& budget = processBudget();
    std::lock_guard<std::mutex> hold(budget.lock);
    return budget.limit;
}

uint64_t CResampler::processMapCacheBytes() {
    MapCacheBudget& budget = processBudget();
    std::lock_guard<std::mutex> hold(budget.lock);
    return budget.used;
}

bool CResampler::chargeKeptRegions() {
    const size_t kept = m_maps.size() - (m_current != kNoMaps ? 1 : 0);
    const uint64_t wanted = kept * regionBytes();
    MapCacheBudget& budget = processBudget();
    std::lock_guard<std::mutex> hold(budget.lock);
    if (wanted > m_charged) {
        const uint64_t more = wanted - m_charged;
        if (budget.used > budget.limit || more > budget.limit - budget.used) return false;
        budget.used += more;
    } else {
        budget.used -= m_charged - wanted;
    }
    m_charged = wanted;
    return true;
}

CResampler::CResampler(const char* calibFile, int32_t inRows, int32_t inCols, float center0,
                       float center1, float size0, float size1, float angle, int32_t outRows,
                       int32_t outCols)
    : m_calibFile(calibFile != nullptr ? calibFile : ""),
      m_inRows(inRows),
      m_inCols(inCols),
      m_center{center0, center1},
      m_size{size0, size1},
      m_angle(angle),
      m_outRows(outRows),
      m_outCols(outCols) {
    if (const char* limit = std::getenv("PRALIX_RESAMPLE_MAP_CACHE_MB")) {
        char* end = nullptr;
        const unsigned long long megabytes = std::strtoull(limit, &end, 10);
        if (end != limit && *end == '\0' && megabytes <= (UINT64_MAX >> 20)) {
            setProcessMapCacheBudget(uint64_t(megabytes) << 20);
        }
    }
    m_state = vl::newArrState(std::malloc, std::realloc, std::free);
    if (m_state == nullptr) return;
    m_state->logHook = vl::logFunc;
    vl::_setMatrInterpolationMode(m_state, 0);
    vl::_setCalibrationMappingMode(m_state, 0);
    // This chain stays open until release and holds the calibration.
    vl::_newArrChain(m_state);
    if (!m_calibFile.empty()) {
        // A file that does not load leaves the instance uncalibrated with the identity pose.
        vl::_loadPose2D(m_state, m_calibFile.c_str(), &m_calib, &m_pose);
        if (m_state->errorText != nullptr) {
            vl::logFunc(m_state->errorText);
            vl::logFunc("\n");
            vl::_clearErr(m_state);
        }
    } else {
        m_pose = vl::xlat2f(vl::vec2f(0, 0));
    }
    if (NeedsMap()) BuildMap(false);
}

CResampler::~CResampler() {
    m_maps.clear();
    m_current = kNoMaps;
    chargeKeptRegions();  // gives this instance's share back
    if (m_state == nullptr) return;
    vl::_deleteUnkept(m_state, 1);
    vl::delArrState(m_state, 0);
}

bool CResampler::NeedsMap() const {
    return m_calib != nullptr || m_size[0] != static_cast<float>(m_outRows) ||
           m_size[1] != static_cast<float>(m_outCols) || m_angle != 0.0f;
}

uint64_t CResampler::regionBytes() const {
    if (m_outRows <= 0 || m_outCols <= 0) return 0;
    const uint64_t rows = uint64_t(m_outRows), cols = uint64_t(m_outCols);
    const uint64_t mapPitch = (cols * sizeof(float) + 31) & ~uint64_t{31};
    return 2 * rows * mapPitch + rows * cols * sizeof(vl::bilinear::Tap);
}

void CResampler::freeEntry(size_t index) {
    vl::_delArr(m_state, m_maps[index].rowMap);
    vl::_delArr(m_state, m_maps[index].colMap);
    const size_t last = m_maps.size() - 1;
    if (index != last) m_maps[index] = m_maps[last];
    m_maps.pop_back();
    if (m_current == last) m_current = index;
    chargeKeptRegions();
}

void CResampler::evict(uint64_t incoming) {
    const uint64_t region = regionBytes();
    while (true) {
        size_t oldest = kNoMaps;
        for (size_t i = 0; i < m_maps.size(); ++i) {
            if (i != m_current && (oldest == kNoMaps || m_maps[i].lastUse < m_maps[oldest].lastUse)) {
                oldest = i;
            }
        }
        const uint64_t held = m_maps.size() * region;
        if (oldest == kNoMaps || (held <= m_mapCacheLimit && incoming <= m_mapCacheLimit - held)) {
            return;
        }
        freeEntry(oldest);
    }
}

void CResampler::leaveCurrentMaps() {
    if (m_current == kNoMaps) return;
    const size_t left = m_current;
    m_current = kNoMaps;
    m_rowMap = m_colMap = nullptr;
    // Kept only where the process budget holds it.
    if (!m_maps[left].keep || !chargeKeptRegions()) freeEntry(left);
}

void CResampler::selectMaps() {
    uint32_t key[3];
    std::memcpy(&key[0], &m_center[0], 4);
    std::memcpy(&key[1], &m_center[1], 4);
    std::memcpy(&key[2], &m_angle, 4);
    leaveCurrentMaps();
    for (size_t i = 0; i < m_maps.size(); ++i) {
        if (std::memcmp(m_maps[i].key, key, sizeof(key)) == 0) {
            m_current = i;
            m_maps[i].lastUse = ++m_useClock;
            m_rowMap = m_maps[i].rowMap;
            m_colMap = m_maps[i].colMap;
            ++m_hits;
            chargeKeptRegions();  // current again: no longer kept out of the budget
            return;
        }
    }
    evict(regionBytes());
    BuildMap(true);
}

void CResampler::setMapCacheLimit(uint64_t bytes) {
    m_mapCacheLimit = bytes;
    evict(0);
}

CResampler::MapCacheStats CResampler::mapCacheStats() const {
    return {m_maps.size(), m_maps.size() * regionBytes(), m_builds, m_hits};
}

namespace {

// The clamp bound of the maps along an axis of size elements: the last index, rounded up where
// float cannot hold it (from 2^24 on: float(16777217) is 16777216, one short of that last row),
// so that a position clamped there still reaches the last element. The interpolation takes every
// position at or past the last element as the last element, comparing in integers.
float lastPosition(int32_t size) {
    const int64_t last = int64_t(size) - 1;
    float position = static_cast<float>(last);
    if (double(position) < double(last)) position = std::nextafter(position, HUGE_VALF);
    return position;
}

// The first coordinate of every point of a grid row.
void setFirstCoordinate(unsigned char* row, float value, int32_t cols) {
    auto* points = reinterpret_cast<vl::Vec2f*>(row);
    for (int32_t j = 0; j < cols; ++j) points[j].x = value;
}

// One row of pixel points into the two maps: a coordinate below 0 becomes 0, one above the last
// position the last position, comparing in float; a NaN fails both and stays.
inline float clampPosition(float value, float last) {
    return value < 0.0f ? 0.0f : value > last ? last : value;
}

void clampRow(const float* points, float* rows, float* cols, int32_t count, float lastRow, float lastCol) {
    int32_t j = 0;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps();
    const __m128 lastRows = _mm_set1_ps(lastRow), lastCols = _mm_set1_ps(lastCol);
    // value < 0 ? 0 : value > last ? last : value, with ordered comparisons as above.
    auto clamp = [zero](__m128 v, __m128 last) {
        const __m128 below = _mm_cmplt_ps(v, zero);
        const __m128 above = _mm_cmpgt_ps(v, last);
        const __m128 upper = _mm_or_ps(_mm_and_ps(above, last), _mm_andnot_ps(above, v));
        return _mm_andnot_ps(below, upper);  // 0 where below
    };
    for (; j + 4 <= count; j += 4) {
        const __m128 a = _mm_loadu_ps(points + 2 * j), b = _mm_loadu_ps(points + 2 * j + 4);
        _mm_storeu_ps(rows + j, clamp(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), lastRows));
        _mm_storeu_ps(cols + j, clamp(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)), lastCols));
    }
#endif
    for (; j < count; ++j) {
        rows[j] = clampPosition(points[2 * j], lastRow);
        cols[j] = clampPosition(points[2 * j + 1], lastCol);
    }
}

}  // namespace

// The grid-to-object transform takes grid position (g0, g1) to
// R((g0 / outRows - 0.5) size0, (g1 / outCols - 0.5) size1) + centre, R the rotation by the angle,
// so that grid positions 0 and outRows lie on the ROI's edges. Each object point is then mapped to
// its input pixel and clamped to the input.
//
// The grid, object and pixel points are made band by band of output rows (each point's result
// depends on that point alone, so the maps are those of whole-image steps): whole-image point
// matrices would be three fresh blocks of 8 bytes per output pixel at every rebuild, and touching
// fresh memory cost more than the arithmetic.
void CResampler::BuildMap(bool keep) {
    // A failed step leaves no current maps: resampling through maps then returns null.
    m_current = kNoMaps;
    m_rowMap = m_colMap = nullptr;
    ++m_builds;
    m_maps.reserve(m_maps.size() + 1);  // may throw (the export catches it) before anything is made
    if (!vl::_newArrChain(m_state)) return;
    vl::Mat33f m = vl::scal2f(vl::vec2f(1.0f / static_cast<float>(m_outRows),
                                        1.0f / static_cast<float>(m_outCols)));
    m = vl::mul33f(m, vl::xlat2f(vl::vec2f(-0.5f, -0.5f)));
    m = vl::mul33f(m, vl::scal2f(vl::vec2f(m_size[0], m_size[1])));
    m = vl::mul33f(m, vl::rot2f(static_cast<float>(m_angle * kRadiansPerDegree)));
    m = vl::mul33f(m, vl::xlat2f(vl::vec2f(m_center[0], m_center[1])));

    vl::Matr rowMap = vl::_overwrite(
        m_state, vl::_newMatrAlign(m_state, &vl::floatTypeDescriptor, m_outRows, m_outCols, 0));
    vl::Matr colMap = vl::_overwrite(
        m_state, vl::_newMatrAlign(m_state, &vl::floatTypeDescriptor, m_outRows, m_outCols, 0));
    bool built = rowMap != nullptr && colMap != nullptr;

    // Comparisons in float; a NaN fails both and stays (the interpolation reads it as 0).
    const float lastRow = lastPosition(m_inRows);
    const float lastCol = lastPosition(m_inCols);
    const int32_t bandRows = std::min<int32_t>(
        std::max<int32_t>(1, kMapBandPoints / std::max<int32_t>(m_outCols, 1)), std::max<int32_t>(m_outRows, 1));
    // The grid points of a whole band, made once: each band only sets its rows' first coordinate.
    vl::Matr bandGrid = built ? vl::_gridPoints(m_state, bandRows, m_outCols, 1) : nullptr;
    if (bandGrid == nullptr) built = false;
    for (int32_t top = 0; built && top < m_outRows; top += bandRows) {
        const int32_t count = std::min(bandRows, m_outRows - top);
        if (!vl::_newArrChain(m_state)) {
            built = false;
            break;
        }
        // The grid points of rows top to top + count - 1, as whole-image grid points would be.
        vl::Matr grid = count == bandRows ? bandGrid : vl::_gridPoints(m_state, count, m_outCols, 1);
        if (grid != nullptr) {
            for (int32_t i = 0; i < count; ++i) setFirstCoordinate(grid[i], float(int64_t(top) + i), m_outCols);
        }
        vl::Matr objects = grid != nullptr ? vl::_arrMul33f(m_state, grid, m) : nullptr;
        vl::Matr pixels = objects != nullptr ? vl::_objToPix(m_state, m_calib, objects, m_pose) : nullptr;
        if (pixels == nullptr) built = false;
        for (int32_t i = 0; built && i < count; ++i) {
            clampRow(reinterpret_cast<const float*>(pixels[i]), reinterpret_cast<float*>(rowMap[top + i]),
                     reinterpret_cast<float*>(colMap[top + i]), m_outCols, lastRow, lastCol);
        }
        vl::_deleteUnkept(m_state, 1);
    }
    if (built) {
        vl::_keepArr(m_state, rowMap);
        vl::_keepArr(m_state, colMap);
        CachedMaps entry{{0, 0, 0}, rowMap, colMap, ++m_useClock, keep};
        std::memcpy(&entry.key[0], &m_center[0], 4);
        std::memcpy(&entry.key[1], &m_center[1], 4);
        std::memcpy(&entry.key[2], &m_angle, 4);
        m_maps.push_back(entry);
        m_current = m_maps.size() - 1;
        m_rowMap = rowMap;
        m_colMap = colMap;
    }
    vl::_deleteUnkept(m_state, 1);
}

int32_t CResampler::SetResampleMode(uint32_t mode) {
    const int32_t previous = m_state->resampleMode;
    if (mode > 3) return -1;
    m_state->resampleMode = static_cast<int32_t>(mode);
    return previous;
}

// A count of 0 leaves as many rows (columns) after the crop as the first one leaves before it.
// Sums in 64 bits, stored as int32 as the fields are; a crop that does not fit the input then
// fails when it is applied.
void CResampler::SetCrop(int32_t firstRow, int32_t firstCol, int32_t rowCount, int32_t colCount) {
    auto last = [](int32_t first, int32_t count, int32_t size) {
        const int64_t value = count != 0 ? int64_t{first} + count - 1 : int64_t{size} - first - 1;
        return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
    };
    m_cropFirstRow = firstRow;
    m_cropFirstCol = firstCol;
    m_cropLastRow = last(firstRow, rowCount, m_inRows);
    m_cropLastCol = last(firstCol, colCount, m_inCols);
}

void CResampler::SetROI(float center0, float center1, float angle) {
    if (center0 == m_center[0] && center1 == m_center[1] && angle == m_angle) return;
    m_center[0] = center0;
    m_center[1] = center1;
    m_angle = angle;
    if (NeedsMap()) {
        selectMaps();
    } else {
        leaveCurrentMaps();
    }
}

// The window is the output-sized rectangle of input pixels from the truncated corner
// centre - size / 2. Its last corner, the truncated centre + size / 2, is exclusive, and the
// window never holds more than outRows x outCols pixels, the size the caller's buffer was
// checked against.
vl::Matr CResampler::cutWindow(vl::Matr img) {
    int64_t first0, first1, last0, last1;
    if (!truncToInt(m_center[0] - m_size[0] * 0.5f, &first0) ||
        !truncToInt(m_center[1] - m_size[1] * 0.5f, &first1) ||
        !truncToInt(m_size[0] * 0.5f + m_center[0], &last0) ||
        !truncToInt(m_size[1] * 0.5f + m_center[1], &last1)) {
        return nullptr;
    }
    const int64_t rows = std::min<int64_t>(last0 - first0, m_outRows);
    const int64_t cols = std::min<int64_t>(last1 - first1, m_outCols);
    if (rows <= 0 || cols <= 0) return nullptr;
    return vl::_subMatr(m_state, img, vl::vec2i(static_cast<int32_t>(first0), static_cast<int32_t>(first1)),
                        vl::vec2i(static_cast<int32_t>(first0 + rows - 1),
                                  static_cast<int32_t>(first1 + cols - 1)));
}

vl::Matr CResampler::ApplyMapping(vl::Matr img) {
    if (vl::isMatr2D(img) && int64_t{m_cropLastRow} * m_cropLastCol != 0) {
        img = vl::_subMatr(m_state, img, vl::vec2i(m_cropFirstRow, m_cropFirstCol),
                           vl::vec2i(m_cropLastRow, m_cropLastCol));
    }
    if (img == nullptr) return nullptr;
    if (NeedsMap()) return vl::_fastBilInterpolate(m_state, img, m_rowMap, m_colMap, vl::kBilinearClampToEdge);
    return cutWindow(img);
}

uint8_t* CResampler::MatrToBuffer(vl::Matr m, uint8_t* output, uint32_t* outputLength) {
    if (outputLength == nullptr || !vl::isMatr2D(m) || vl::matrRows(m) == 0 || vl::matrCols(m) == 0) {
        return nullptr;
    }
    const int32_t rows = vl::matrRows(m), cols = vl::matrCols(m);
    const uint64_t n = uint64_t(rows) * uint64_t(cols);
    if (vl::matrType(m) == &vl::uint8TypeDescriptor) {
        if (output != nullptr && *outputLength < n) return nullptr;
        uint8_t* buffer = output != nullptr ? output : static_cast<uint8_t*>(std::malloc(n));
        if (buffer == nullptr) return nullptr;
        for (int32_t i = 0; i < rows; ++i) std::memcpy(buffer + size_t(i) * cols, m[i], size_t(cols));
        *outputLength = static_cast<uint32_t>(n);
        return buffer;
    }
    if (vl::matrType(m) != &vl::RGBTypeDescriptor) return nullptr;
    if (output != nullptr && *outputLength == 3 * n) {
        for (int32_t i = 0; i < rows; ++i) packRow(m[i], output + size_t(i) * cols * 3, cols);
        return output;
    }
    // The four-byte form; a caller's buffer of more than three and fewer than four bytes per
    // pixel passed the size check for three-byte pixels but is too small for it.
    if (4 * n > UINT32_MAX || (output != nullptr && *outputLength < 4 * n)) return nullptr;
    uint8_t* buffer = output != nullptr ? output : static_cast<uint8_t*>(std::malloc(4 * n));
    if (buffer == nullptr) return nullptr;
    for (int32_t i = 0; i < rows; ++i) std::memcpy(buffer + size_t(i) * cols * 4, m[i], size_t(cols) * 4);
    *outputLength = static_cast<uint32_t>(4 * n);
    return buffer;
}

std::optional<CResampler::Region> CResampler::directRegion() const {
    if (!NeedsMap() || m_rowMap == nullptr || m_outRows < 1 || m_outCols < 1) return std::nullopt;
    Region region{0, 0, m_inRows, m_inCols};
    if (int64_t{m_cropLastRow} * m_cropLastCol != 0) {
        // Crops that the matrix route would refuse take that route and are refused there.
        if (m_cropFirstRow < 0 || m_cropFirstCol < 0 || m_cropLastRow >= m_inRows ||
            m_cropLastCol >= m_inCols || m_cropLastRow < m_cropFirstRow ||
            m_cropLastCol < m_cropFirstCol) {
            return std::nullopt;
        }
        region = Region{m_cropFirstRow, m_cropFirstCol, m_cropLastRow - m_cropFirstRow + 1,
                        m_cropLastCol - m_cropFirstCol + 1};
    }
    if (region.rows < 1 || region.cols < 2) return std::nullopt;
    return region;
}

// The bytes that the matrix route gives, without its copies: grey and four-byte pixels come back
// as they are, three-byte pixels in three bytes when the caller's buffer holds exactly that and
// in the four-byte form otherwise.
uint8_t* CResampler::interpolateDirectly(const Region& region, const uint8_t* pixels,
                                         int32_t bytesPerPixel, uint8_t* output,
                                         uint32_t* outputLength) {
    const uint64_t n = uint64_t(m_outRows) * uint64_t(m_outCols);
    int32_t outBytes = bytesPerPixel;
    if (bytesPerPixel == 3 && (output == nullptr || *outputLength != 3 * n)) outBytes = 4;
    const uint64_t length = n * uint64_t(outBytes);
    if (length > UINT32_MAX || (output != nullptr && *outputLength < length)) return nullptr;
    uint8_t* buffer = output != nullptr ? output : static_cast<uint8_t*>(std::malloc(length));
    if (buffer == nullptr) return nullptr;

    const size_t pitch = size_t(m_inCols) * size_t(bytesPerPixel);
    const size_t offset =
        size_t(region.firstRow) * pitch + size_t(region.firstCol) * size_t(bytesPerPixel);
    const vl::PixelBuffer image{pixels + offset, pitch * size_t(m_inRows) - offset,
                                region.rows,     region.cols,
                                pitch,           bytesPerPixel};
    if (!vl::_fastBilInterpolateBuffer(m_state, image, m_rowMap, m_colMap, buffer, outBytes)) {
        if (buffer != output) std::free(buffer);
        return nullptr;
    }
    *outputLength = static_cast<uint32_t>(length);
    return buffer;
}

uint8_t* CResampler::ResampleBuffer(const uint8_t* pixels, int32_t rows, int32_t cols,
                                    int32_t bytesPerPixel, uint8_t* output,
                                    uint32_t* outputLength) {
    if (pixels == nullptr || outputLength == nullptr || rows != m_inRows || cols != m_inCols) {
        return nullptr;
    }
    if (bytesPerPixel != 1 && bytesPerPixel != 3 && bytesPerPixel != 4) return nullptr;
    // Byte counts are 32-bit at this interface: sizes whose products do not fit are refused
    // rather than wrapped into a short check or allocation.
    if (rows < 0 || cols < 0 || uint64_t(rows) * uint64_t(cols) * uint64_t(bytesPerPixel) > UINT32_MAX) {
        return nullptr;
    }
    if (output != nullptr) {
        if (m_outRows < 0 || m_outCols < 0) return nullptr;
        const uint64_t needed = uint64_t(m_outRows) * uint64_t(m_outCols) * uint64_t(bytesPerPixel);
        if (needed > UINT32_MAX || *outputLength < needed) return nullptr;
    }

    if (const auto region = directRegion()) {
        return interpolateDirectly(*region, pixels, bytesPerPixel, output, outputLength);
    }

    if (!vl::_newArrChain(m_state)) return nullptr;
    const vl::TypeDescriptor* type = bytesPerPixel == 1 ? &vl::uint8TypeDescriptor : &vl::RGBTypeDescriptor;
    vl::Matr img = vl::_newMatrAlign(m_state, type, rows, cols, 0);
    uint8_t* result = nullptr;
    if (img != nullptr) {
        const size_t rowBytes = size_t(cols) * size_t(bytesPerPixel);
        for (int32_t i = 0; i < rows; ++i) {
            const uint8_t* source = pixels + size_t(i) * rowBytes;
            if (bytesPerPixel == 3) {
                expandRow(source, img[i], cols);
            } else {
                std::memcpy(img[i], source, rowBytes);
            }
        }
        vl::Matr out = ApplyMapping(img);
        if (out != nullptr) result = MatrToBuffer(out, output, outputLength);
    }
    vl::_deleteUnkept(m_state, 1);
    return result;
}

vl::Matr CResampler::ResampleMatr(vl::Matr matrix) {
    if (!vl::isMatr2D(matrix) || vl::matrRows(matrix) != m_inRows || vl::matrCols(matrix) != m_inCols ||
        (vl::matrType(matrix) != &vl::uint8TypeDescriptor && vl::matrType(matrix) != &vl::RGBTypeDescriptor)) {
        return nullptr;
    }
    if (!vl::_newArrChain(m_state)) return nullptr;
    vl::Matr out = ApplyMapping(matrix);
    if (out != nullptr) vl::_keepArr(m_state, out);
    vl::_deleteUnkept(m_state, 1);
    return out;
}

}  // namespace pralix::resample
