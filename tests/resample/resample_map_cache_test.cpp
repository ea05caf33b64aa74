// The map cache of a resampler instance: regions met again are served from it with the bytes a
// fresh build gives, least recently used regions go at the byte limit, crops and calibrations
// never get maps that were made for something else, and a camera with a single centre holds one
// region.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "resample_test_support.h"
#include "resampler_instance.h"

namespace pralix::test {
namespace {

using pralix::resample::CResampler;

constexpr int kInRows = 120, kInCols = 150, kOutRows = 48, kOutCols = 56;
const char* const kCalibFile = PRALIX_SOURCE_DIR "/examples/calib/example.cal";

struct Roi {
    float center0, center1, angle;
};

CResampler& instanceOf(const Instance& r) { return *static_cast<CResampler*>(r.get()); }

// One image through the instance, in the form a buffer of exactly bytesPerPixel per output pixel
// receives; empty when the call fails.
std::vector<uint8_t> resample(ResamplerHandle h, const std::vector<uint8_t>& in, int bytesPerPixel) {
    std::vector<uint8_t> out(size_t(kOutRows) * kOutCols * bytesPerPixel);
    uint32_t length = uint32_t(out.size());
    if (ResampleBuffer(h, in.data(), kInRows, kInCols, bytesPerPixel, out.data(), &length) == nullptr)
        return {};
    out.resize(length);
    return out;
}

struct CacheCase {
    const char* name;
    const char* calibFile;  // null: uncalibrated
    float size0, size1;     // ROI extent; with the output size and angle 0 a plain window
    Roi roi[4];             // cycled: creation at roi[3], then 0 1 2 0 1 2 ...
    int crop[4];            // set after the first cycles; all 0 for none
    int regions;            // built once each: those of the three that need maps and that
                            // SetROI does not take as the stored values (0 and -0 are equal)
    friend void PrintTo(const CacheCase& s, std::ostream* os) { *os << s.name; }
};

// The cached instance against a new instance per ROI (a fresh build), byte for byte, for every
// image of three cycles through three regions, the last cycle after a crop. Regions that differ
// in one of centre 0, centre 1 and angle alone show that each is part of the key.
class Resample_MapCache : public ::testing::TestWithParam<CacheCase> {};

TEST_P(Resample_MapCache, RegionsMetAgainGiveTheBytesOfAFreshBuild) {
    const CacheCase& s = GetParam();
    Instance cached(s.calibFile, kInRows, kInCols, s.roi[3].center0, s.roi[3].center1, s.size0,
                    s.size1, s.roi[3].angle, kOutRows, kOutCols);
    const uint64_t buildsAtCreation = instanceOf(cached).mapCacheStats().builds;
    bool cropped = false;
    for (int step = 0; step < 9; ++step) {
        const Roi& roi = s.roi[step % 3];
        if (step == 6 && (s.crop[0] | s.crop[1] | s.crop[2] | s.crop[3]) != 0) {
            SetCrop(cached.get(), s.crop[0], s.crop[1], s.crop[2], s.crop[3]);
            cropped = true;
        }
        ASSERT_TRUE(SetROI(cached.get(), roi.center0, roi.center1, roi.angle));
        Instance fresh(s.calibFile, kInRows, kInCols, roi.center0, roi.center1, s.size0, s.size1,
                       roi.angle, kOutRows, kOutCols);
        if (cropped) SetCrop(fresh.get(), s.crop[0], s.crop[1], s.crop[2], s.crop[3]);
        for (int bpp : {1, 3, 4}) {
            const std::vector<uint8_t> in = randomImage(size_t(kInRows) * kInCols * bpp, unsigned(step * 7 + bpp));
            const std::vector<uint8_t> expected = resample(fresh.get(), in, bpp);
            ASSERT_FALSE(expected.empty()) << "step " << step;
            ASSERT_EQ(resample(cached.get(), in, bpp), expected) << "step " << step << ", " << bpp << " bytes";
        }
    }
    // Each region was built once: the cycles after the first came from the cache.
    const CResampler::MapCacheStats stats = instanceOf(cached).mapCacheStats();
    EXPECT_EQ(stats.builds - buildsAtCreation, uint64_t(s.regions));
    EXPECT_EQ(stats.regions, size_t(s.regions));
}

INSTANTIATE_TEST_SUITE_P(
    Resample, Resample_MapCache,
    ::testing::Values(
        CacheCase{"turned_and_scaled", nullptr, 70, 90, {{60, 75, 10}, {60, 70, 10}, {60, 75, -25}, {60, 75, 0.5f}}, {5, 7, 100, 130}, 3},
        CacheCase{"calibrated", kCalibFile, 30, 35, {{0, 0, 0}, {10, 0, 0}, {0, 0, 90}, {3, 3, 3}}, {0, 0, 0, 0}, 3},
        CacheCase{"calibrated_cropped", kCalibFile, 30, 35, {{0, 0, 0}, {10, -5, 0}, {-4, 6, 30}, {3, 3, 3}}, {10, 20, 0, 0}, 3},
        // Size equal to the output and angle 0: a plain window, which needs no maps, between
        // turned regions; and a centre that differs from another only in the sign of zero.
        CacheCase{"window_between_turned", nullptr, float(kOutRows), float(kOutCols), {{60, 75, 0}, {60, 75, 20}, {-0.0f, 75, 20}}, {0, 0, 0, 0}, 2},
        CacheCase{"signed_zero_centre", kCalibFile, 30, 35, {{0, 0, 0}, {-0.0f, 0, 0}, {0, -0.0f, 0}, {1, 1, 1}}, {0, 0, 0, 0}, 1}));

// A limit of two regions with three regions in turn: the least recently used one goes, the
// current one never, and the output stays that of a fresh build.
TEST(Resample_MapCacheLimit, TheLeastRecentlyUsedRegionGoesAtTheByteLimit) {
    Instance r(nullptr, kInRows, kInCols, 50, 50, 70, 90, 5, kOutRows, kOutCols);
    CResampler& cache = instanceOf(r);
    const uint64_t region = cache.mapCacheStats().bytes;
    ASSERT_GE(region, uint64_t(kOutRows) * kOutCols * 16);
    cache.setMapCacheLimit(2 * region);
    const Roi a{60, 75, 10}, b{55, 70, -25}, c{61, 74, 10};
    struct Step {
        Roi roi;
        bool built;  // a miss (built) or a hit
    } steps[] = {
        {a, true}, {b, true}, {a, false},
        {c, true},   // full: b, least recently used, goes; a stays
        {a, false},
        {b, true},   // c, least recently used, goes
        {c, true},   // a goes
        {b, false}, {c, false}, {a, true},
    };
    const std::vector<uint8_t> in = randomImage(size_t(kInRows) * kInCols, 3);
    uint64_t builds = cache.mapCacheStats().builds;
    int n = 0;
    for (const Step& step : steps) {
        ASSERT_TRUE(SetROI(r.get(), step.roi.center0, step.roi.center1, step.roi.angle));
        const CResampler::MapCacheStats stats = cache.mapCacheStats();
        EXPECT_EQ(stats.builds - builds, step.built ? 1u : 0u) << "step " << n;
        builds = stats.builds;
        EXPECT_LE(stats.regions, 2u) << "step " << n;
        EXPECT_LE(stats.bytes, 2 * region) << "step " << n;
        Instance fresh(nullptr, kInRows, kInCols, step.roi.center0, step.roi.center1, 70, 90,
                       step.roi.angle, kOutRows, kOutCols);
        EXPECT_EQ(resample(r.get(), in, 1), resample(fresh.get(), in, 1)) << "step " << n;
        ++n;
    }

    // Three regions cycled through two places: every image needs a build, none is stale.
    for (int k = 0; k < 6; ++k) {
        const Roi roi = k % 3 == 0 ? b : k % 3 == 1 ? c : Roi{40, 40, 40};
        SetROI(r.get(), roi.center0, roi.center1, roi.angle);
        Instance fresh(nullptr, kInRows, kInCols, roi.center0, roi.center1, 70, 90, roi.angle,
                       kOutRows, kOutCols);
        EXPECT_EQ(resample(r.get(), in, 1), resample(fresh.get(), in, 1)) << "cycle step " << k;
    }
    EXPECT_EQ(cache.mapCacheStats().regions, 2u);

    // A limit below one region keeps only the current one.
    cache.setMapCacheLimit(0);
    EXPECT_EQ(cache.mapCacheStats().regions, 1u);
    SetROI(r.get(), a.center0, a.center1, a.angle);
    EXPECT_EQ(cache.mapCacheStats().regions, 1u);
}

// Mosaicor creates the instance at the camera's computed centre and then moves it to the single
// entry of its Centers list before every image: the maps of creation are not kept.
TEST(Resample_MapCacheLimit, ACameraWithASingleCentreHoldsOneRegion) {
    for (const char* calibFile : {static_cast<const char*>(nullptr), kCalibFile}) {
        Instance r(calibFile, kInRows, kInCols, 1, 2, 30, 35, 0, kOutRows, kOutCols);
        for (int image = 0; image < 3; ++image) ASSERT_TRUE(SetROI(r.get(), 4, 5, 0));
        const CResampler::MapCacheStats stats = instanceOf(r).mapCacheStats();
        EXPECT_EQ(stats.regions, 1u);
        EXPECT_EQ(stats.builds, 2u);
        // Back at the centre of creation: built again, as those maps were not kept.
        SetROI(r.get(), 1, 2, 0);
        EXPECT_EQ(instanceOf(r).mapCacheStats().builds, 3u);
        EXPECT_EQ(instanceOf(r).mapCacheStats().regions, 2u);
    }
}

// A scanner's calibration switch selects the instance of another calibration set; two instances
// that cycle through the same regions keep maps of their own calibration each.
TEST(Resample_MapCacheLimit, InstancesOfTwoCalibrationsServeTheirOwnMaps) {
    const char* files[2] = {kCalibFile, nullptr};
    Instance sets[2] = {Instance(files[0], kInRows, kInCols, 9, 9, 30, 35, 0, kOutRows, kOutCols),
                        Instance(files[1], kInRows, kInCols, 9, 9, 30, 35, 0, kOutRows, kOutCols)};
    const Roi rois[2] = {{0, 0, 0}, {5, 5, 45}};
    const std::vector<uint8_t> in = randomImage(size_t(kInRows) * kInCols, 11);
    for (int step = 0; step < 8; ++step) {
        const int set = (step / 2) % 2;  // switch every second image
        const Roi& roi = rois[step % 2];
        SetROI(sets[set].get(), roi.center0, roi.center1, roi.angle);
        Instance fresh(files[set], kInRows, kInCols, roi.center0, roi.center1, 30, 35, roi.angle,
                       kOutRows, kOutCols);
        Instance other(files[1 - set], kInRows, kInCols, roi.center0, roi.center1, 30, 35,
                       roi.angle, kOutRows, kOutCols);
        const std::vector<uint8_t> out = resample(sets[set].get(), in, 1);
        EXPECT_EQ(out, resample(fresh.get(), in, 1)) << "step " << step;
        EXPECT_NE(out, resample(other.get(), in, 1)) << "step " << step;
    }
}

// The regions kept beyond each instance's current one come out of one budget for the process: an
// instance that finds it spent keeps nothing more (and still resamples exactly), and what an
// instance gives back, by moving on or by ending, another one can use.
TEST(Resample_MapCacheBudget, InstancesShareOneBudgetForTheProcess) {
    const uint64_t savedBudget = CResampler::processMapCacheBudget();
    ASSERT_EQ(CResampler::processMapCacheBytes(), 0u);
    const Roi a{60, 75, 10}, b{55, 70, -25}, c{61, 74, 10};
    const std::vector<uint8_t> in = randomImage(size_t(kInRows) * kInCols, 5);
    auto step = [&](const Instance& r, const Roi& roi, bool built) {
        const uint64_t builds = instanceOf(r).mapCacheStats().builds;
        ASSERT_TRUE(SetROI(r.get(), roi.center0, roi.center1, roi.angle));
        EXPECT_EQ(instanceOf(r).mapCacheStats().builds - builds, built ? 1u : 0u);
        Instance fresh(nullptr, kInRows, kInCols, roi.center0, roi.center1, 70, 90, roi.angle, kOutRows, kOutCols);
        EXPECT_EQ(resample(r.get(), in, 1), resample(fresh.get(), in, 1));
    };
    {
        Instance first(nullptr, kInRows, kInCols, 50, 50, 70, 90, 5, kOutRows, kOutCols);
        const uint64_t region = instanceOf(first).mapCacheStats().bytes;
        CResampler::setProcessMapCacheBudget(region);  // room for one kept region in all
        Instance second(nullptr, kInRows, kInCols, 50, 50, 70, 90, 5, kOutRows, kOutCols);
        step(first, a, true);
        step(first, b, true);  // a kept: the budget is spent
        EXPECT_EQ(CResampler::processMapCacheBytes(), region);
        step(second, a, true);
        step(second, b, true);  // a not kept
        EXPECT_EQ(instanceOf(second).mapCacheStats().regions, 1u);
        step(second, a, true);
        EXPECT_EQ(CResampler::processMapCacheBytes(), region);
        step(first, a, false);  // a current again: b not kept, the budget free
        EXPECT_EQ(CResampler::processMapCacheBytes(), 0u);
        step(second, c, true);  // a kept by the second instance now
        step(second, a, false);
        step(first, c, true);   // a kept again by the first instance
        EXPECT_EQ(instanceOf(first).mapCacheStats().regions, 2u);
        EXPECT_EQ(CResampler::processMapCacheBytes(), region);
    }
    EXPECT_EQ(CResampler::processMapCacheBytes(), 0u);  // given back at the end
    CResampler::setProcessMapCacheBudget(savedBudget);
}

}  // namespace
}  // namespace pralix::test
