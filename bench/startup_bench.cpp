// Start-up cost of an executable carrying the fifteen expander programs and
// one 2 MB program (layout 2145860): the payload scan (ReadFiles) and the
// load of program 1, as the program start runs them. The executable is this
// benchmark's own file with the payloads appended, so the scan start comes
// from a real ELF header. Goal: under 15 ms (the walk of each byte inlined,
// program 1 unscrambled once).
//   build/bench/bench_firmware --benchmark_filter=StartUp
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "session/loader.h"
#include "tests/support/scripted_ui.h"
#include "tools/pack_lib.h"

namespace {

std::vector<std::uint8_t> ImageOf(std::uint32_t layout, std::uint16_t device, std::uint64_t seed) {
    isp::pack::ImageSpec recipe;
    recipe.layout = layout;
    recipe.tag.deviceType = device;
    recipe.tag.version = "1.10";
    recipe.tag.date = "2024-05-01";
    recipe.seed = seed;
    return isp::pack::MakeImage(recipe).image;
}

class ExpanderExecutable {
  public:
    ExpanderExecutable() {
        std::vector<std::vector<std::uint8_t>> images{ImageOf(2'145'860, 2, 1)};
        for (std::uint16_t c = 193; c <= 207; ++c) images.push_back(ImageOf(63'428, c, c));
        std::string error;
        const auto self = isp::pack::ReadWholeFile("/proc/self/exe", error);
        const auto exe =
            isp::pack::AppendPayloads(self.value_or(std::vector<std::uint8_t>(4096)), images);
        std::random_device rd;
        path_ = (std::filesystem::temp_directory_path() / ("isp-bench-" + std::to_string(rd())))
                    .string();
        isp::pack::WriteWholeFile(path_, exe.bytes, error);
        size_ = exe.bytes.size();
    }
    ~ExpanderExecutable() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::size_t size() const { return size_; }

  private:
    std::string path_;
    std::size_t size_ = 0;
};

void BM_StartUpScanAndLoad(benchmark::State& state) {
    const ExpanderExecutable exe;
    isp::LoaderInputs inputs;
    inputs.executablePath = exe.path();
    for (auto _ : state) {
        isp::LoaderState loader;  // the image buffer is allocated once per process
        isp::SessionState session;
        isp::ScriptedUi ui;
        isp::LoaderEnv env{loader, session, ui, inputs};
        // What the program does at start: the scan, then program 1.
        isp::LoadAtStartUp(env);
        if (session.ProgramList.size() != 16 || !isp::IsProgramLoaded(env))
            state.SkipWithError("scan failed");
        benchmark::DoNotOptimize(loader.FirmwareImage.data());
    }
    state.counters["file_MB"] = static_cast<double>(exe.size()) / 1e6;
}
BENCHMARK(BM_StartUpScanAndLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
