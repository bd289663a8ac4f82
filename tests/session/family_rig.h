// A session context on the in-process line with a virtual device of any
// family, in fake time; every write and every opening of the port is
// recorded with its moment and line speed, so the entry procedures can be
// checked byte for byte and millisecond for millisecond.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver_rig.h"
#include "session/session_env.h"
#include "sim/device.h"
#include "sim/in_process.h"

namespace isp::test {

struct FamilyRig : ProgramRig {
    struct Write {
        std::uint32_t at;
        std::uint32_t baud;
        std::string bytes;
    };
    struct Open {
        std::uint32_t at;
        std::uint32_t baud;
        char parity;
    };

    FamilyRig(std::unique_ptr<sim::VirtualDevice> d, std::uint16_t code,
              std::vector<std::vector<std::uint8_t>> carried = {KeypadImage("1.00")})
        : ProgramRig(carried), device(std::move(d)), wire(*device, line, clock) {
        EXPECT_TRUE(device->Ok()) << device->Error();
        auto write = line.onWrite;
        line.onWrite = [this, write](std::span<const std::uint8_t> b) {
            writes.push_back({clock.TickMs(), line.Baud(), std::string(b.begin(), b.end())});
            write(b);
        };
        auto open = line.onOpen;
        line.onOpen = [this, open](std::uint32_t baud, char parity) {
            opens.push_back({clock.TickMs(), baud, parity});
            open(baud, parity);
        };
        rs.SetSelected("COM1");
        ctx.session.DeviceCode = code;
        ctx.link.EntryCode = code;
        ctx.link.ImageLayout = device->Config().layout;
    }

    // Presses Stop once `ms` of fake time have passed from now.
    void StopAfter(std::uint32_t ms) {
        const std::uint32_t at = clock.TickMs() + ms;
        pump.OnMessages([this, at] {
            if (clock.TickMs() >= at && !ctx.session.UserAborted) IstopClick(ctx);
        });
    }
    // Runs `step` and returns the fake milliseconds it took.
    template <typename F>
    std::uint32_t Timed(F&& step) {
        const std::uint32_t t0 = clock.TickMs();
        SessionEnv env{ctx, {}};
        step(env);
        return clock.TickMs() - t0;
    }
    // Everything written at one line speed.
    std::string WrittenAt(std::uint32_t baud) const {
        std::string out;
        for (const Write& w : writes)
            if (w.baud == baud) out += w.bytes;
        return out;
    }

    std::unique_ptr<sim::VirtualDevice> device;
    sim::InProcessLine wire;
    std::vector<Write> writes;
    std::vector<Open> opens;
};

}  // namespace isp::test
