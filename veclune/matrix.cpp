// Matrices: creation, sub-rectangles, point grids, plane transforms of point matrices, and the
// calibration handle with its object-to-pixel mapping.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "arr_internal.h"
#include "calib_file.h"
#include "calib_mapping.h"

namespace pralix::veclune {

// A matrix header stores a pointer to one of these objects, and type checks compare that pointer,
// so a copy with the same name and size would count as another type. RGB and float both have
// 4-byte elements and differ here only by address and name. The extern declarations in the header
// give these constants external linkage, so the whole program shares one address for each.
const TypeDescriptor uint8TypeDescriptor{"uint8", 1};
const TypeDescriptor RGBTypeDescriptor{"RGB", 4};
const TypeDescriptor floatTypeDescriptor{"float", 4};
const TypeDescriptor pointTypeDescriptor{"point", 8};

namespace {

constexpr int32_t kDefaultAlign = 32;
// Bytes after the last element of every matrix: the interpolation kernels read a whole pair of
// neighbours (or a vector) at the last column, whose unused part may lie past the elements.
constexpr size_t kTailSlack = 64;

const Mat33f kIdentity{{1, 0, 0, 0, 1, 0, 0, 0, 1}};

// isMatr2D must come first: it confirms that p is live before the header in front of it is read.
bool isPointMatr(const void* p) {
    return isMatr2D(p) && matrHeader(p)->type == &pointTypeDescriptor;
}

}  // namespace

// Builds the matrix in one block: row pointers, padding up to the alignment, the rows, then the
// tail slack. Zero rows or columns are accepted.
Matr _newMatrAlign(ArrState* state, const TypeDescriptor* type, int32_t rows, int32_t cols,
                   int32_t align) {
    if (state == nullptr) return nullptr;
    if (type == nullptr || type->elementSize <= 0) {
        setError(state, "_newMatrAlign", "no element type");
        return nullptr;
    }
    if (rows < 0 || cols < 0) {
        setError(state, "_newMatrAlign", "negative size");
        return nullptr;
    }
    // Zero has to be replaced before the test below, which it would pass; its rounding mask would
    // then turn every pitch into 0.
    if (align == 0) align = kDefaultAlign;
    // A power of two shares no bit with its predecessor: 32 & 31 is 0, while 48 & 47 is 32 and is
    // refused.
    if (align < 0 || align > 4096 || (align & (align - 1)) != 0) {
        setError(state, "_newMatrAlign", "alignment is not a power of two up to 4096");
        return nullptr;
    }
    // Sizes are 64-bit here, and no matrix holds more than 2^32 - 1 bytes of elements, so that
    // 32-bit byte counts at the interfaces can always describe it.
    const uint64_t rowBytes = uint64_t(cols) * uint64_t(type->elementSize);
    // Rounds the row up to a multiple of align so that each row starts aligned. Five RGB elements
    // take 20 bytes, and (20 + 31) & ~31 gives a pitch of 32.
    const uint64_t pitch = (rowBytes + uint64_t(align) - 1) & ~uint64_t(align - 1);
    if (pitch * uint64_t(rows) > UINT32_MAX) {
        setError(state, "_newMatrAlign", "matrix larger than 4 GiB");
        return nullptr;
    }
    const size_t pointers = size_t(rows) * sizeof(unsigned char*);
    // The extra align bytes leave room to move the first row up to an aligned address, a shift of
    // at most align - 1.
    const size_t payload = pointers + size_t(align) + size_t(pitch) * size_t(rows) + kTailSlack;
    ArrBlock* block = newBlock(state, payload, kMatrFlag2D);
    if (block == nullptr) return nullptr;
    block->header.type = type;
    block->header.rows = rows;
    block->header.cols = cols;
    block->pitch = size_t(pitch);
    auto m = static_cast<Matr>(arrOf(block));
    auto address = reinterpret_cast<uintptr_t>(m) + pointers;
    // The address itself is rounded, not an offset within the block, because the end of the row
    // pointers need not fall on a multiple of align.
    address = (address + uintptr_t(align) - 1) & ~uintptr_t(align - 1);
    auto* data = reinterpret_cast<unsigned char*>(address);
    for (int32_t i = 0; i < rows; ++i) m[i] = data + size_t(i) * size_t(pitch);
    return m;
}

Matr _overwrite(ArrState* state, Matr matr) {
    if (state == nullptr) return nullptr;
    ArrBlock* block = ownBlock(state, matr, "_overwrite");
    if (block == nullptr) return nullptr;
    // No element changes here. The call belongs before the caller's writes, and again before later
    // writes if something was derived in between.
    dropDerived(block);
    return matr;
}

// The result is an independent copy owned by state. For RGB, first (1, 2) and last (3, 5) give 3 x
// 4 elements: 16 bytes from byte offset 8 of rows 1 to 3.
Matr _subMatr(ArrState* state, Matr matr, Vec2i first, Vec2i last) {
    if (state == nullptr) return nullptr;
    if (!isMatr2D(matr)) {
        setError(state, "_subMatr", "not a matrix");
        return nullptr;
    }
    const int32_t rows = matrRows(matr), cols = matrCols(matr);
    if (first.x < 0 || first.y < 0 || last.x >= rows || last.y >= cols || last.x < first.x ||
        last.y < first.y) {
        setError(state, "_subMatr", "rectangle empty or outside the matrix");
        return nullptr;
    }
    const TypeDescriptor* type = matrType(matr);
    Matr out = _newMatrAlign(state, type, last.x - first.x + 1, last.y - first.y + 1, 0);
    if (out == nullptr) return nullptr;
    const size_t bytes = size_t(matrCols(out)) * size_t(type->elementSize);
    const size_t offset = size_t(first.y) * size_t(type->elementSize);
    // Source and copy may have different pitches, so each row is copied through its own pointer.
    for (int32_t i = 0; i < matrRows(out); ++i) std::memcpy(out[i], matr[first.x + i] + offset, bytes);
    return out;
}

Matr _gridPoints(ArrState* state, int32_t rows, int32_t cols, int32_t spacing) {
    Matr out = _newMatrAlign(state, &pointTypeDescriptor, rows, cols, 0);
    if (out == nullptr) return nullptr;
    for (int32_t i = 0; i < rows; ++i) {
        auto* row = reinterpret_cast<Vec2f*>(out[i]);
        // The product is formed in 64 bits because a large index times spacing can exceed int32_t;
        // x is the same for the whole row.
        const float x = float(int64_t(i) * spacing);
        for (int32_t j = 0; j < cols; ++j) row[j] = {x, float(int64_t(j) * spacing)};
    }
    return out;
}

Matr _arrMul33f(ArrState* state, Matr points, Mat33f transform) {
    if (state == nullptr) return nullptr;
    if (!isPointMatr(points)) {
        setError(state, "_arrMul33f", "not a point matrix");
        return nullptr;
    }
    Matr out = _newMatrAlign(state, &pointTypeDescriptor, matrRows(points), matrCols(points), 0);
    if (out == nullptr) return nullptr;
    // Rows are mapped one at a time because padding may separate them; the input points stay
    // unchanged.
    for (int32_t i = 0; i < matrRows(out); ++i) {
        calib::projectPoints(transform.m, reinterpret_cast<const CalibPoint*>(points[i]),
                             reinterpret_cast<CalibPoint*>(out[i]), size_t(matrCols(out)));
    }
    return out;
}

bool _loadPose2D(ArrState* state, const char* path, CalibHandle* calib, Mat33f* pose) {
    if (state == nullptr || calib == nullptr || pose == nullptr) return false;
    *calib = nullptr;
    *pose = kIdentity;
    ArrBlock* block = newBlock(state, sizeof(Calib), kCalibrationFlag);
    if (block == nullptr) return false;
    // The Calib is constructed inside the state's block, so the handle is both the object and an
    // array that _delArr accepts.
    auto* loaded = new (arrOf(block)) Calib{};
    // The pose is read into a local, so a load that fails halfway leaves the caller's identity
    // intact.
    Mat33f loadedPose = kIdentity;
    int result = 0;
    try {
        result = path != nullptr ? calib::loadCalibFile(path, loaded, &loadedPose) : 0;
    } catch (const std::bad_alloc&) {
        result = 0;
    }
    // Only a result of 1 counts as loaded; a null path and running out of memory both arrive here
    // as 0.
    if (result != 1) {
        _delArr(state, loaded);
        char message[480];
        std::snprintf(message, sizeof(message), "cannot load the calibration file \"%s\"",
                      path != nullptr ? path : "");
        setError(state, "_loadPose2D", message);
        return false;
    }
    *calib = loaded;
    *pose = loadedPose;
    return true;
}

Matr _objToPix(ArrState* state, CalibHandle calib, Matr objects, Mat33f pose) {
    if (state == nullptr) return nullptr;
    if (!isPointMatr(objects)) {
        setError(state, "_objToPix", "not a point matrix");
        return nullptr;
    }
    // A null calib is let through as uncalibrated. For others, isArr must precede blockOf, whose
    // header is read for the flag that _loadPose2D gave the block.
    if (calib != nullptr && (!isArr(calib) || !(blockOf(calib)->header.flags & kCalibrationFlag))) {
        setError(state, "_objToPix", "not a calibration");
        return nullptr;
    }
    Matr out = _newMatrAlign(state, &pointTypeDescriptor, matrRows(objects), matrCols(objects), 0);
    if (out == nullptr) return nullptr;
    // Built once from the calibration and pose, then reused for every row.
    const calib::ObjectToPixel toPixel(calib, pose);
    for (int32_t i = 0; i < matrRows(out); ++i) {
        toPixel.map(reinterpret_cast<const CalibPoint*>(objects[i]),
                    reinterpret_cast<CalibPoint*>(out[i]), size_t(matrCols(out)));
    }
    return out;
}

Mat33f xlat2f(Vec2f t) { return {{1, 0, 0, 0, 1, 0, t.x, t.y, 1}}; }

Mat33f scal2f(Vec2f s) { return {{s.x, 0, 0, 0, s.y, 0, 0, 0, 1}}; }

// At a quarter turn c is about 0 and s is 1, so the point (1, 0) goes to about (0, 1).
Mat33f rot2f(float radians) {
    const float c = std::cos(radians), s = std::sin(radians);
    return {{c, s, 0, -s, c, 0, 0, 0, 1}};
}

// Order matters: xlat2f({1, 0}) times scal2f({2, 2}) has m6 = 2 and takes x = 3 to 8, while the
// reverse product takes it to 7. The result is built in a separate matrix, so assigning it back to
// a or b works.
Mat33f mul33f(const Mat33f& a, const Mat33f& b) {
    Mat33f r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r.m[3 * i + j] = a.m[3 * i] * b.m[j] + a.m[3 * i + 1] * b.m[3 + j] +
                             a.m[3 * i + 2] * b.m[6 + j];
        }
    }
    return r;
}

}  // namespace pralix::veclune
