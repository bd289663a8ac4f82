// Shared pieces of the firmware tests: temporary files, plain images and
// stand-in executables carrying payloads.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tools/pack_lib.h"

namespace isp::test {

// A file in the temporary folder, removed when the object goes.
class TempFile {
  public:
    explicit TempFile(std::span<const std::uint8_t> bytes = {}) {
        std::random_device rd;
        path_ = (std::filesystem::temp_directory_path() /
                 ("isp-fw-" + std::to_string(rd()) + "-" + std::to_string(rd())))
                    .string();
        Write(bytes);
    }
    ~TempFile() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void Write(std::span<const std::uint8_t> bytes) const {
        std::ofstream f(path_, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// A plain image of `layout` carrying a format 5 tag (device, version).
inline std::vector<std::uint8_t> Image(std::uint32_t layout, std::uint16_t device,
                                       std::string version = "1.23", std::string text = "",
                                       int format = 5, std::uint64_t seed = 7) {
    pack::ImageSpec recipe;
    recipe.layout = layout;
    recipe.tag.format = format;
    recipe.tag.deviceType = device;
    recipe.tag.version = std::move(version);
    recipe.tag.date = "2014-03-15";
    recipe.tag.text = std::move(text);
    recipe.seed = seed;
    auto r = pack::MakeImage(recipe);
    EXPECT_EQ(r.error, "");
    return r.image;
}

// A stand-in executable (not ELF or PE) of `exeSize` bytes with the payloads.
inline std::vector<std::uint8_t> Container(const std::vector<std::vector<std::uint8_t>>& images,
                                           std::size_t exeSize = 4096) {
    std::vector<std::uint8_t> exe(exeSize, 0x5A);
    auto r = pack::AppendPayloads(exe, images);
    EXPECT_EQ(r.error, "");
    return r.bytes;
}

}  // namespace isp::test
