// The fused flat-field pass over 8-bit elements, one kernel per instruction set, with the choice
// among them made at run time.
//
// Included by the sources compiled for AVX2 and AVX-512: it declares only plain types and
// functions, so that no inline function or template compiled there with the wider instruction
// set can be picked by the linker for code that runs on any processor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pralix::imagefilter {

// One run of count consecutive elements, corrected as
//   destination = saturate(nearest(source / flat x gain + offset))
// with the float arithmetic of OpenCV's three operations (float conversion, division, scaled
// conversion). flat is read from the float reference (flat != nullptr) or made in registers from
// the 8-bit reference as float(reference) x inverse, with a zero reference giving a zero
// quotient (the float reference holds +infinity there). fused tells whether the scaled
// conversion rounds source / flat x gain + offset once (a fused multiply-add, as OpenCV's AVX2
// code does) or the product and the sum each. destination may be source, or start before it;
// it must not start inside the run after source. Results must stay below 2^30, so that the
// integer conversion cannot overflow (the caller takes care of larger gains).
struct FlatFieldRun {
    const uint8_t* source = nullptr;
    const float* flat = nullptr;
    const uint8_t* reference = nullptr;
    uint8_t* destination = nullptr;
    size_t count = 0;
    float inverse = 0.0f;
    float gain = 1.0f;
    float offset = 0.0f;
    bool fused = false;
};

// The code paths of the correction: the three OpenCV operations in cache-sized bands (also the
// path for every case the kernels leave out), and the fused pass for SSE2, AVX2 (with FMA) and
// AVX-512 (AVX512F).
enum class FlatFieldPath { Sequence, Sse2, Avx2, Avx512 };

void correctRunSse2(const FlatFieldRun& run);
void correctRunAvx2(const FlatFieldRun& run);
void correctRunAvx512(const FlatFieldRun& run);

// Whether this processor (and its operating system) can run path; Sequence and Sse2 always.
bool isFlatFieldPathSupported(FlatFieldPath path);

// The path execute takes for 8-bit images: the widest one the processor supports (AVX-512 only
// where it corrects a test block at least as fast as AVX2, timed once per process), or the one
// forced. Thread-safe.
FlatFieldPath chosenFlatFieldPath();

// For tests and benchmarks: makes every filter of the process take path (when supported,
// else the widest supported one below it) and, with streamFlat, read the float reference even
// where the 8-bit one would do. Thread-safe, but a filter running meanwhile may take either
// choice for its current image.
void forceFlatFieldPath(FlatFieldPath path, bool streamFlat);
// Returns to the processor's widest path and the 8-bit reference where it gives the same values.
void clearForcedFlatFieldPath();
// Whether the float reference is forced (forceFlatFieldPath with streamFlat).
bool isFlatStreamForced();

}  // namespace pralix::imagefilter
