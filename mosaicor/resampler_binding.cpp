// Loading a resampler library, creating its instance, moving its region, releasing both.
#include "resampler_binding.h"

namespace pralix::mosaicor {

namespace {

// Fn is deduced from the member passed in, so the symbol is cast to that member's declared
// signature. Neither compiler nor loader compares it with the library's function, so the aliases
// in the header must match the library.
template <typename Fn>
void bind(const DynamicLibrary& library, Fn& entry, const char* name) {
    entry = reinterpret_cast<Fn>(library.symbol(name));
}

}  // namespace

ResamplerBinding::ResamplerBinding(std::string libraryPath_, std::string calibFile_,
                                   int32_t inRows_, int32_t inCols_, FloatPair center,
                                   FloatPair extent_, float angle, int32_t outRows_,
                                   int32_t outCols_)
    : libraryPath(std::move(libraryPath_)),
      calibFile(std::move(calibFile_)),
      inRows(inRows_),
      inCols(inCols_),
      extent(extent_),
      centers{center},
      angles{angle},
      outRows(outRows_),
      outCols(outCols_) {
    // Reads the member, because the parameter libraryPath_ has already been moved from.
    module = DynamicLibrary::load(libraryPath, moduleDirectory());
    // The entry points keep their null initialisers, so createInstance() later returns false.
    if (!module) return;
    // The names are looked up at run time: a misspelt one still compiles and leaves its pointer
    // null.
    bind(*module, CreateResampler, "CreateResampler");
    bind(*module, ReleaseResampler, "ReleaseResampler");
    bind(*module, SetResampleMode, "SetResampleMode");
    bind(*module, SetCrop, "SetCrop");
    bind(*module, SetROI, "SetROI");
    bind(*module, ResampleBuffer, "ResampleBuffer");
    bind(*module, ResampleBitmap, "ResampleBitmap");
    bind(*module, ResampleMatr, "ResampleMatr");
}

ResamplerBinding::~ResamplerBinding() {
    if (!module) return;
    // ReleaseResampler points into the library's code, so it has to run before module.reset()
    // unloads it.
    if (handle != nullptr && ReleaseResampler != nullptr) ReleaseResampler(handle);
    handle = nullptr;
    module.reset();
}

bool ResamplerBinding::createInstance() {
    // The old instance goes first, so a failed creation leaves handle null.
    if (ReleaseResampler != nullptr && handle != nullptr) {
        ReleaseResampler(handle);
        handle = nullptr;
    }
    if (CreateResampler == nullptr) return false;
    // The loader never empties either list before the instance exists; the defaults only
    // guard a caller that did.
    const FloatPair center = centers.empty() ? FloatPair{0.0f, 0.0f} : centers.front();
    const float angle = angles.empty() ? 0.0f : angles.front();
    handle = CreateResampler(calibFile.c_str(), inRows, inCols, center.first, center.second,
                             extent.first, extent.second, angle, outRows, outCols);
    return handle != nullptr;
}

void ResamplerBinding::applyScanRoi(unsigned scanIndex) {
    // The empty checks also keep the modulo below from dividing by zero.
    if (centers.empty() || angles.empty() || SetROI == nullptr) return;
    // With 3 centres and 2 angles, scan 4 takes centre 1 and angle 0, and the pairs repeat after 6
    // scans.
    const FloatPair& center = centers[scanIndex % centers.size()];
    SetROI(handle, center.first, center.second, angles[scanIndex % angles.size()]);
}

std::unique_ptr<ResamplerBinding> bindResampler(const std::string& libraryPath,
                                                const std::string& calibFile, int inRows,
                                                int inCols, float centerX, float centerY,
                                                float extentX, float extentY, int outRows,
                                                int outCols, float angle) {
    // The angle moves from last place to before outRows; numbers convert implicitly, so a swapped
    // order would still compile.
    auto binding = std::make_unique<ResamplerBinding>(
        libraryPath, calibFile, inRows, inCols, FloatPair{centerX, centerY},
        FloatPair{extentX, extentY}, angle, outRows, outCols);
    binding->createInstance();
    return binding;
}

}  // namespace pralix::mosaicor
