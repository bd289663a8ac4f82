// Link costs: building and scrambling a 131-byte write command, and the CPU
// share of an idle 2-second wait on the real clock (the pump stand-in sleeps
// in WaitForInputUs as the real one does; the spinning variant shows what a
// wait loop without the idle wait would cost).
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "link/exchange.h"
#include "link/framing.h"
#include "link/memory_link.h"
#include "tests/support/scripted_ui.h"

namespace {

using namespace isp;

void BM_BuildScrambledWriteCommand(benchmark::State& state) {
    std::vector<std::uint8_t> msg(131);
    for (std::size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<std::uint8_t>(i * 7);
    SessionState key;
    key.ScramblingOn = true;
    key.SessionSeed = 0x12345678;
    for (auto _ : state) {
        const auto frame = BuildLoaderFrame(msg, &key);
        benchmark::DoNotOptimize(frame.bytes.view().data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(msg.size()));
}
BENCHMARK(BM_BuildScrambledWriteCommand);

class SleepingPump final : public Pump {
  public:
    explicit SleepingPump(bool sleeps) : sleeps_(sleeps) {}
    void ProcessMessages() override {}
    bool WaitForInputUs(std::uint32_t maxUs) override {
        if (sleeps_) std::this_thread::sleep_for(std::chrono::microseconds(maxUs));
        return false;
    }

  private:
    bool sleeps_;
};

// A 2200 ms standard wait on a silent line gives up after 2000 ms.
void IdleWait(benchmark::State& state, bool sleeps) {
    for (auto _ : state) {
        SteadyClock clock;
        SleepingPump pump(sleeps);
        ScriptedUi ui;
        MemoryLink m(clock, pump, ui);
        const std::clock_t cpu0 = std::clock();
        const auto wall0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(WaitByte(m.env, 2200));
        const double cpu = double(std::clock() - cpu0) / CLOCKS_PER_SEC;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        state.counters["cpu_percent"] = 100.0 * cpu / wall;
        state.counters["wall_s"] = wall;
    }
}
void BM_IdleWaitSleepingPump(benchmark::State& state) {
    IdleWait(state, true);
}
void BM_IdleWaitSpinningPump(benchmark::State& state) {
    IdleWait(state, false);
}
BENCHMARK(BM_IdleWaitSleepingPump)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdleWaitSpinningPump)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
