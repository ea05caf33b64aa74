// The performance counter and the conversion of ticks into time units.
#include "performance_counter.h"

#include <gtest/gtest.h>

#include <climits>

namespace pralix::test {
namespace {

struct UnitCase {
    const char* name;
    int unit;
    int64_t ticks;
    int64_t frequency;
    int64_t expected;
    friend void PrintTo(const UnitCase& c, std::ostream* os) { *os << c.name; }
};

class TicksToUnits : public ::testing::TestWithParam<UnitCase> {};

TEST_P(TicksToUnits, FollowsTheTruncatingFormula) {
    const UnitCase& c = GetParam();
    EXPECT_EQ(ticksToUnits(static_cast<TimeUnit>(c.unit), c.ticks, c.frequency), c.expected);
}

constexpr int64_t kTenMHz = 10'000'000;
constexpr int64_t kDay = 86400 * kTenMHz;

INSTANTIATE_TEST_SUITE_P(
    Platform_Time, TicksToUnits,
    ::testing::Values(
        UnitCase{"HoursTruncate", 0, 7199 * kTenMHz, kTenMHz, 1},
        UnitCase{"HoursOfADay", 0, kDay, kTenMHz, 24},
        UnitCase{"Minutes", 1, 119 * kTenMHz + 9'999'999, kTenMHz, 1},
        UnitCase{"Seconds", 2, 25'000'000, kTenMHz, 2},
        UnitCase{"Milliseconds", 3, 12'345'678, kTenMHz, 1234},
        UnitCase{"Microseconds", 4, 12'345'678, kTenMHz, 1'234'567},
        UnitCase{"NanosecondsInHundreds", 5, 12'345'678, kTenMHz, 1'234'567'800},
        UnitCase{"OtherCodeGivesTicks", 6, 12'345'678, kTenMHz, 12'345'678},
        UnitCase{"NegativeCodeGivesTicks", -1, 77, kTenMHz, 77},
        UnitCase{"NegativeTruncatesTowardZero", 3, -19'999, kTenMHz, -1},
        UnitCase{"NegativeSecondsTowardZero", 2, -25'000'000, kTenMHz, -2},
        // Each division truncates on its own: (t * 10000000 / f) * 100, not t * 1e9 / f.
        UnitCase{"OddFrequencyNanoseconds", 5, 1, 3, 333'333'300},
        UnitCase{"OddFrequencyMicroseconds", 4, 2, 3, 666'666},
        UnitCase{"OddFrequencyMinutes", 1, 359, 3, 1},
        // A month of ticks in microseconds needs more than 64 bits in its product.
        UnitCase{"LongDurationMicroseconds", 4, 30 * kDay, kTenMHz, 30LL * 86400 * 1'000'000},
        UnitCase{"LongDurationNanoseconds", 5, 30 * kDay, kTenMHz, 30LL * 86400 * 1'000'000'000},
        UnitCase{"LargestTicksInMilliseconds", 3, LLONG_MAX, kTenMHz, LLONG_MAX / 10'000},
        // Counters of other frequencies (Windows reports its own): 3.579545 MHz, a 3 GHz
        // processor counter, and one so fast that the remainder's product needs more than
        // 64 bits.
        UnitCase{"AcpiFrequencyMicroseconds", 4, 3'579'545LL * 3600 + 1, 3'579'545,
                 3'600'000'000LL},
        UnitCase{"ProcessorFrequencyNanoseconds", 5, 3'000'000'000LL * 86400 + 2,
                 3'000'000'000LL, 86'400'000'000'000LL},
        UnitCase{"HugeFrequencyNanoseconds", 5, 2'000'000'000'000LL + 1'000'000'000'000LL,
                 2'000'000'000'000LL, 1'500'000'000LL}));

TEST(Platform_Time, CounterRunsAtItsFrequency) {
#ifdef _WIN32
    EXPECT_GT(performanceFrequency(), 0);  // the system's QueryPerformanceFrequency
#else
    EXPECT_EQ(performanceFrequency(), kTenMHz);
#endif
    EXPECT_EQ(ticksToUnits(TimeUnit::Milliseconds, performanceFrequency()), 1000);
    const int64_t start = performanceCounter();
    EXPECT_GE(performanceCounter(), start);
    EXPECT_GE(elapsedSince(TimeUnit::Nanoseconds, start), 0);
    EXPECT_LT(elapsedSince(TimeUnit::Hours, start), 1);
}

}  // namespace
}  // namespace pralix::test
