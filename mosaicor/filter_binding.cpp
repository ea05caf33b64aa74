// Loading a filter library, creating its filter, and releasing both.
#include "filter_binding.h"

namespace pralix::mosaicor {

namespace {

// The cast is unchecked: Fn has to match the signature the library really exports under name, or
// the later call through entry is undefined.
template <typename Fn>
void bind(const DynamicLibrary& library, Fn& entry, const char* name) {
    entry = reinterpret_cast<Fn>(library.symbol(name));
}

}  // namespace

FilterBinding::FilterBinding(std::string libraryPath_, std::string referencePath_,
                             std::string options_)
    : libraryPath(std::move(libraryPath_)),
      referencePath(std::move(referencePath_)),
      options(std::move(options_)) {
    module = DynamicLibrary::load(libraryPath, moduleDirectory());
    // The object is still constructed, with every entry point and the handle null, so bindFilter
    // returns a non-null binding even for a library that failed to load.
    if (!module) return;
    bind(*module, CreateFilter, "CreateFilter");
    bind(*module, ReleaseFilter, "ReleaseFilter");
    bind(*module, ExecuteFilter, "ExecuteFilter");
    bind(*module, ExecuteCommand, "ExecuteCommand");
    if (CreateFilter != nullptr)
        handle = CreateFilter(kind.c_str(), referencePath.c_str(), options.c_str());
}

FilterBinding::~FilterBinding() {
    // ReleaseFilter points into the library's code, so this call has to come before module.reset()
    // unloads it.
    if (handle != nullptr && ReleaseFilter != nullptr) ReleaseFilter(handle);
    handle = nullptr;
    module.reset();
}

std::unique_ptr<FilterBinding> bindFilter(const std::string& libraryPath,
                                          const std::string& referencePath,
                                          const std::string& options) {
    // Only the reference path decides this.
    if (referencePath.empty()) return nullptr;
    return std::make_unique<FilterBinding>(libraryPath, referencePath, options);
}

}  // namespace pralix::mosaicor
