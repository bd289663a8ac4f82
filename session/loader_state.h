// The loader's process-wide records: the one image buffer, the layout and
// version of the loaded program, and what the start-up scan collected. One
// instance lives in IspContext; tests make their own.
// Threading: user-interface thread only.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/layout_table.h"
#include "common/zeroed_allocator.h"
#include "firmware/catalogue.h"
#include "firmware/version_tag.h"

namespace isp {

struct LoaderState {
    LoaderState() : FirmwareImage(kFirmwareImageSize) {}

    // The image buffer, allocated once (zeros that cost nothing until used)
    // and never resized. A load writes bytes 0 .. N-1; bytes from N on keep
    // what earlier loads left there.
    std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>> FirmwareImage;
    // Layout of the loaded image; nothing while no load has succeeded.
    const LayoutInfo* ImageLayout = nullptr;
    bool LoadFailed = false;

    std::uint16_t FileDeviceCode = 0;    // device type in the image's tag (0 = none)
    std::uint16_t ManualDeviceCode = 0;  // last choice in Choose device this run (0 = never)
    VersionRecord FileVersion = UnknownRecord();
    LanguageIndex FileLanguage = kLanguageUnknown;
    // Path of the executable whose payload is loaded; empty = none loaded yet.
    std::string LoadedFileName;
    // Expander firmware seen (types 193 .. 207); never cleared.
    ExpanderFlags ExpanderLoaded{};
    // Name and version of every program seen by the start-up scan (sorted,
    // no duplicates); the Info window shows them.
    std::set<std::string> LoadedNames;
    bool ScanDone = false;
    // Why the last load of an appended payload failed ("payload 2 (length
    // 63428) is damaged: checksum mismatch"); empty after a good or a missing one.
    std::string LoadProblem;
    // The scan's LoadProblem: the payload that ended the scan was damaged.
    std::string ScanProblem;
    // The text the main window's version label (Lver) shows.
    std::string VersionText;

    // Program 1 as the start-up scan unscrambled it, kept (while KeepFirst
    // is set) for the load of program 1 that follows the scan, so that the
    // largest payload is not read and unscrambled twice at start-up.
    struct KeptImage {
        std::uint64_t position = 0;  // where the payload was found
        std::uint32_t length = 0;    // its stored length
        const LayoutInfo* layout = nullptr;
        std::vector<std::uint8_t> bytes;
    };
    bool KeepFirst = false;
    KeptImage KeptFirst;
};

}  // namespace isp
