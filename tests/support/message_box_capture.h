// Captures the message boxes that a loaded library shows: on Windows its import of MessageBoxA is
// pointed at a recorder for the capture's lifetime (owner, caption, text and flags are kept, and
// the box answers IDOK at once); elsewhere the box is the line "caption: text" on standard error,
// which the capture reads back (owner and flags are not known there).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <cstring>
#include <mutex>
#else
#include <gtest/gtest.h>
#endif

namespace pralix::test {

struct CapturedMessageBox {
    void* owner = nullptr;
    std::string caption;
    std::string text;
    unsigned flags = 0;
};

class MessageBoxCapture {
public:
#ifdef _WIN32
    // module: the loaded library whose boxes are captured (e.g. "Mosaicor.dll").
    explicit MessageBoxCapture(const char* module) {
        boxes().clear();
        slot_ = importSlot(GetModuleHandleA(module), "user32.dll", "MessageBoxA");
        if (slot_ != nullptr) original_ = exchange(slot_, reinterpret_cast<void*>(&record));
    }
    ~MessageBoxCapture() {
        if (slot_ != nullptr) exchange(slot_, original_);
    }
    // False when the library does not import MessageBoxA.
    bool active() const { return slot_ != nullptr; }
    std::vector<CapturedMessageBox> finish() {
        std::lock_guard<std::mutex> hold(mutex());
        return boxes();
    }

private:
    static int WINAPI record(HWND owner, LPCSTR text, LPCSTR caption, UINT flags) {
        std::lock_guard<std::mutex> hold(mutex());
        boxes().push_back({owner, caption ? caption : "", text ? text : "", flags});
        return IDOK;
    }
    // The import address table entry of function from dll in module, or null.
    static void** importSlot(HMODULE module, const char* dll, const char* function) {
        if (module == nullptr) return nullptr;
        auto* base = reinterpret_cast<unsigned char*>(module);
        auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
        auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        if (imports.VirtualAddress == 0) return nullptr;
        for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
             entry->Name != 0; ++entry) {
            if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) continue;
            auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
            auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
            for (; names->u1.AddressOfData != 0; ++names, ++slots) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
                auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
                if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0) {
                    return reinterpret_cast<void**>(&slots->u1.Function);
                }
            }
        }
        return nullptr;
    }
    static void* exchange(void** slot, void* value) {
        DWORD protection = 0;
        VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &protection);
        void* previous = *slot;
        *slot = value;
        VirtualProtect(slot, sizeof(void*), protection, &protection);
        return previous;
    }
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }
    static std::vector<CapturedMessageBox>& boxes() {
        static std::vector<CapturedMessageBox> instance;
        return instance;
    }
    void** slot_ = nullptr;
    void* original_ = nullptr;
#else
    explicit MessageBoxCapture(const char* /*module*/) { ::testing::internal::CaptureStderr(); }
    ~MessageBoxCapture() {
        if (!finished_) ::testing::internal::GetCapturedStderr();
    }
    bool active() const { return true; }
    // Each line "caption: text" of standard error as a box.
    std::vector<CapturedMessageBox> finish() {
        finished_ = true;
        const std::string output = ::testing::internal::GetCapturedStderr();
        std::vector<CapturedMessageBox> found;
        size_t start = 0;
        while (start < output.size()) {
            size_t end = output.find('\n', start);
            if (end == std::string::npos) end = output.size();
            const std::string line = output.substr(start, end - start);
            const size_t colon = line.find(": ");
            if (colon != std::string::npos) found.push_back({nullptr, line.substr(0, colon), line.substr(colon + 2), 0});
            start = end + 1;
        }
        return found;
    }

private:
    bool finished_ = false;
#endif
};

}  // namespace pralix::test
