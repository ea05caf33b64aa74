// Array states, chains, the registry behind isArr, matrices and sub-matrices.
#include <gtest/gtest.h>

#include <cstring>

#include "veclune_test_support.h"

namespace pralix::test {
namespace {

using Veclune_Array = StateTest;

// Two chains are nested here. An array belongs to the chain that is innermost when it is made, so
// kept and dropped hang on the outer chain and inner on the second one.
TEST_F(Veclune_Array, ChainFreesUnkeptArraysAndKeepsTheRest) {
    ASSERT_TRUE(vl::_newArrChain(state));
    vl::Matr kept = vl::_newMatrAlign(state, &vl::uint8TypeDescriptor, 2, 3, 0);
    vl::Matr dropped = vl::_newMatrAlign(state, &vl::floatTypeDescriptor, 2, 3, 0);
    ASSERT_TRUE(vl::_newArrChain(state));
    vl::Matr inner = vl::_newMatrAlign(state, &vl::RGBTypeDescriptor, 1, 1, 0);
    vl::_deleteUnkept(state, 1);  // closes only the inner chain
    EXPECT_FALSE(vl::isArr(inner));
    EXPECT_TRUE(vl::isArr(dropped));

    // The mark must be set before the outer chain closes, since closing frees what is still
    // unmarked. That second close also leaves the state without a chain.
    vl::_keepArr(state, kept);
    vl::_deleteUnkept(state, 1);
    EXPECT_TRUE(vl::isArr(kept));
    EXPECT_FALSE(vl::isArr(dropped));
    EXPECT_EQ(state->chain, nullptr);

    // With no chain left to free it, a kept array lives until it is deleted explicitly.
    vl::_delArr(state, kept);
    EXPECT_FALSE(vl::isArr(kept));
}

TEST_F(Veclune_Array, IsArrIsSafeForAnyPointer) {
    vl::Matr m = vl::_newMatrAlign(state, &vl::uint8TypeDescriptor, 4, 4, 0);
    // Readable memory that was never made as an array: being readable must not be enough to pass.
    int local = 0;
    EXPECT_TRUE(vl::isArr(m));
    EXPECT_FALSE(vl::isArr(nullptr));
    EXPECT_FALSE(vl::isArr(&local));
    EXPECT_FALSE(vl::isArr(m[0]));                           // its elements
    EXPECT_FALSE(vl::isArr(reinterpret_cast<void*>(0x10)));  // never readable
    // On a 64-bit build this is 0xFFFFFFFFFFFFFFF8, eight bytes below the wrap to zero, so
    // stepping forward from it would overflow.
    EXPECT_FALSE(vl::isArr(reinterpret_cast<void*>(~uintptr_t{0} - 7)));
}

// Deleting through the wrong state must leave the array alive and report an error in the state
// that was asked, which stays set until _clearErr.
TEST_F(Veclune_Array, ArraysOfAnotherStateAreNotDeleted) {
    vl::ArrState* other = vl::newArrState(std::malloc, std::realloc, std::free);
    vl::Matr foreign = vl::_newMatrAlign(other, &vl::uint8TypeDescriptor, 1, 1, 0);
    vl::_delArr(state, foreign);
    EXPECT_TRUE(vl::isArr(foreign));
    EXPECT_NE(state->errorText, nullptr);
    vl::_clearErr(state);
    EXPECT_EQ(state->errorText, nullptr);
    // The test made this state itself, so it also has to delete it. Afterwards foreign dangles,
    // and isArr must still answer for it.
    vl::delArrState(other, 0);  // frees the array it still holds
    EXPECT_FALSE(vl::isArr(foreign));
}

TEST_F(Veclune_Array, MatrixHeaderAndRows) {
    vl::Matr m = vl::_newMatrAlign(state, &vl::RGBTypeDescriptor, 3, 5, 0);
    ASSERT_NE(m, nullptr);
    const vl::MatrHeader* header = vl::matrHeader(m);
    EXPECT_EQ(header->flags & vl::kMatrFlag2D, vl::kMatrFlag2D);
    EXPECT_EQ(header->type, &vl::RGBTypeDescriptor);
    EXPECT_EQ(header->cols, 5);
    EXPECT_EQ(header->rows, 3);
    for (int i = 0; i < 3; ++i) {
        // Since every row starts on a 32-byte boundary, the 20 bytes of an RGB row cannot be
        // packed tightly: the step between rows is a multiple of 32.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m[i]) % 32, 0u);
        std::memset(m[i], i, 5 * 4);  // each row holds its 20 bytes
    }
    EXPECT_GE(m[1] - m[0], 20);
    EXPECT_EQ(m[2] - m[1], m[1] - m[0]);
}

struct BadSizeCase {
    const char* name;
    int32_t rows, cols;
    const vl::TypeDescriptor* type;
    friend void PrintTo(const BadSizeCase& c, std::ostream* os) { *os << c.name; }
};

class Veclune_BadSize : public StateTest, public ::testing::WithParamInterface<BadSizeCase> {};

TEST_P(Veclune_BadSize, IsRefusedWithAnError) {
    const BadSizeCase& c = GetParam();
    EXPECT_EQ(vl::_newMatrAlign(state, c.type, c.rows, c.cols, 0), nullptr);
    EXPECT_NE(state->errorText, nullptr);
}

// 65536 x 65536 is 2^32 bytes, which wraps to 0 in 32 bits. 32768 x 32769 is 1,073,774,592
// elements, which still fits, but four bytes each make 2^32 + 131,072, which would wrap to a
// small, plausible 131,072.
INSTANTIATE_TEST_SUITE_P(
    Veclune, Veclune_BadSize,
    ::testing::Values(BadSizeCase{"NegativeRows", -1, 4, &vl::uint8TypeDescriptor},
                      BadSizeCase{"NegativeCols", 4, -1, &vl::uint8TypeDescriptor},
                      BadSizeCase{"BytesBeyond32Bits", 65536, 65536, &vl::uint8TypeDescriptor},
                      BadSizeCase{"WrapsIn32BitsTimesFour", 32768, 32769, &vl::RGBTypeDescriptor},
                      BadSizeCase{"NoType", 1, 1, nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

// Both corners are inclusive, with x as the row and y as the column: {1, 2} to {3, 6} is 3 rows by
// 5 columns.
struct SubCase {
    const char* name;
    vl::Vec2i first, last;
    bool valid;
    friend void PrintTo(const SubCase& c, std::ostream* os) { *os << c.name; }
};

class Veclune_SubMatr : public StateTest, public ::testing::WithParamInterface<SubCase> {};

TEST_P(Veclune_SubMatr, CopiesTheInclusiveRectangleOrRefuses) {
    const SubCase& c = GetParam();
    vl::Matr m = vl::_newMatrAlign(state, &vl::uint8TypeDescriptor, 6, 8, 0);
    for (int i = 0; i < 6; ++i) {
        // With j below 10 each value names its own row and column, and the largest, 57, fits a
        // byte. For the Inner case sub[0][0] must be 12 and sub[2][4] must be 36.
        for (int j = 0; j < 8; ++j) m[i][j] = uint8_t(10 * i + j);
    }
    vl::Matr sub = vl::_subMatr(state, m, c.first, c.last);
    if (!c.valid) {
        EXPECT_EQ(sub, nullptr);
        return;
    }
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(vl::matrRows(sub), c.last.x - c.first.x + 1);
    ASSERT_EQ(vl::matrCols(sub), c.last.y - c.first.y + 1);
    for (int i = 0; i < vl::matrRows(sub); ++i) {
        for (int j = 0; j < vl::matrCols(sub); ++j) {
            EXPECT_EQ(sub[i][j], 10 * (c.first.x + i) + c.first.y + j);
        }
    }
}

// The source has rows 0 to 5, so a last row of 6 is one too far. Empty ends one row before it
// starts, giving 2 - 3 + 1 = 0 rows, and is refused rather than returned as a matrix without rows.
INSTANTIATE_TEST_SUITE_P(Veclune, Veclune_SubMatr,
                         ::testing::Values(SubCase{"Whole", {0, 0}, {5, 7}, true},
                                           SubCase{"Inner", {1, 2}, {3, 6}, true},
                                           SubCase{"OneElement", {5, 7}, {5, 7}, true},
                                           SubCase{"LastRowOutside", {0, 0}, {6, 7}, false},
                                           SubCase{"NegativeFirst", {-1, 0}, {2, 2}, false},
                                           SubCase{"Empty", {3, 3}, {2, 5}, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// The second pointer is neither null nor a matrix, so a null check alone would not be enough to
// refuse it.
TEST_F(Veclune_Array, SubMatrOfNoMatrixIsNull) {
    int local = 0;
    EXPECT_EQ(vl::_subMatr(state, nullptr, {0, 0}, {0, 0}), nullptr);
    EXPECT_EQ(vl::_subMatr(state, reinterpret_cast<vl::Matr>(&local), {0, 0}, {0, 0}), nullptr);
}

}  // namespace
}  // namespace pralix::test
