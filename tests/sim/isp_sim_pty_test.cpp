// isp-sim as a separate process on a pseudo-terminal, driven by the tool's
// own link layer over the real serial back end. The process runs on the real
// clock; every wait is bounded, and no assertion depends on how long
// anything takes.
#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <numeric>

#include <gtest/gtest.h>

#include "../link/port_pump.h"
#include "common/clock.h"
#include "common/device_constants.h"
#include "common/random.h"
#include "common/settings.h"
#include "common/trace.h"
#include "firmware/version_tag.h"
#include "link/exchange.h"
#include "link/framing.h"
#include "link/qt_serial_backend.h"
#include "sim/flash.h"
#include "sim_fixture.h"
#include "tests/support/scripted_ui.h"
#include "tools/pack_lib.h"

namespace isp::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

class IspSimProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        image_ = Image(29'636, 1, "1.07");
        std::string error;
        const std::string flash = dir_.filePath("flash.bin").toStdString();
        ASSERT_TRUE(pack::WriteWholeFile(flash, image_, error)) << error;
        sim_.setProgram(ISP_SIM_PATH);
        sim_.setArguments(Arguments(QString::fromStdString(flash)));
        sim_.start();
        ASSERT_TRUE(sim_.waitForStarted(10000));
        // The first line is the port's path; wait for it, but not forever.
        for (int i = 0; i < 100 && !sim_.canReadLine(); ++i) sim_.waitForReadyRead(100);
        ASSERT_TRUE(sim_.canReadLine());
        path_ = QString::fromUtf8(sim_.readLine()).trimmed().toStdString();
        ASSERT_FALSE(path_.empty());
        tool_.rs.SetSelected(path_);
        tool_.s.DeviceCode = 1;
        tool_.link.ImageLayout = Layout();
    }
    virtual QStringList Arguments(const QString& flash) const {
        return {"--code", "1", "--layout", "29636", "--flash", flash, "--erase-ms", "50", "--once"};
    }
    virtual std::uint32_t Layout() const { return 29'636; }
    void TearDown() override {
        rs_.RSdone();
        if (sim_.state() != QProcess::NotRunning) {
            sim_.kill();
            sim_.waitForFinished(5000);
        }
    }
    Bytes Read(std::size_t n) { return tool_.Read(n, 3000); }
    void SendPhrase() {
        SendWake(env_);
        SendRaw(env_, PhraseWithWord(1, 0xFFB2), 0);  // 4800 at the keypad's clock
    }
    // Ready handshake and resynchronisation after the ready mark.
    void Handshake(const std::string& ready) {
        s_.ScramblingOn = false;
        SendRaw(env_, AsBytes("Start ISP mode\r\n"), 0);
        const Bytes got = Read(ready.size());
        EXPECT_EQ(std::string(got.begin(), got.end()), ready);
        ASSERT_TRUE(Resync(env_));
    }

    QTemporaryDir dir_;
    QProcess sim_;
    std::string path_;
    Bytes image_;
    QtSerialBackend port_;
    SteadyClock clock_;
    PortPump pump_{port_};
    LinkParts tool_{port_, clock_, pump_};
    LinkEnv& env_ = tool_.env;
    TZKRS& rs_ = tool_.rs;
    SessionState& s_ = tool_.s;
};

TEST_F(IspSimProcess, WholeExchangeThroughThePseudoTerminal) {
    ASSERT_TRUE(rs_.RSinit(24, 'N'));  // 4800: the keypad's entry speed
    SendPhrase();
    ASSERT_EQ(Read(1), Bytes{'?'});

    Handshake("ISP-Ready");

    const std::array<std::uint8_t, 3> raise{':', 0x00, 0x0D};  // 38400
    SendCommand(env_, raise, false);
    ASSERT_FALSE(s_.StopRequested);
    ASSERT_TRUE(rs_.RSinit(3, 'N'));

    SendFrame(env_, AsBytes("Y"));
    const Bytes version = Read(7);
    ASSERT_EQ(version.size(), 7u);
    EXPECT_EQ(std::string(version.begin(), version.begin() + 5), "W1.06");
    EXPECT_EQ(version[5], 1);

    SendFrame(env_, AsBytes("W"));
    const Bytes tag = Read(65);
    ASSERT_EQ(tag.size(), 65u);
    EXPECT_EQ(tag[64],
              static_cast<std::uint8_t>(std::accumulate(tag.begin(), tag.begin() + 64, 13u)));
    EXPECT_EQ(RecordText(ParseVersionTag(std::span<const std::uint8_t, 64>(tag.data(), 64)).record)
                  .substr(0, 4),
              "1.07");

    // Block 5's check is the image's table entry, high byte first.
    const std::array<std::uint8_t, 4> query{'L', 0x00, 0x02, 0x80};
    SendFrame(env_, query);
    const std::uint32_t t = 0x7000 + 4 * 5;
    EXPECT_EQ(Read(4), (Bytes{image_[t + 3], image_[t + 2], image_[t + 1], image_[t]}));

    SendCommand(env_, std::array<std::uint8_t, 1>{'k'}, true);
    EXPECT_FALSE(s_.StopRequested);

    SendCommand(env_, std::array<std::uint8_t, 1>{0xF4}, false);
    EXPECT_FALSE(s_.StopRequested);
    rs_.RSdone();
    // --once: the device has left ISP mode, so isp-sim ends by itself.
    EXPECT_TRUE(sim_.waitForFinished(10000));
    EXPECT_EQ(sim_.exitCode(), 0);
}

TEST_F(IspSimProcess, PortSurvivesTheToolReopeningIt) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(rs_.RSinit(24, 'N'));
        rs_.RSdone();
    }
    ASSERT_TRUE(rs_.RSinit(24, 'N'));
    SendPhrase();
    EXPECT_EQ(Read(1), Bytes{'?'});
}

// A chip of option-register group W2 that is not yet protected: after the
// option-byte write it restarts into its boot loader, which says '?' at its
// restart speed once the tool has reopened the port there.
class IspSimW2Restart : public IspSimProcess {
  protected:
    QStringList Arguments(const QString&) const override {
        return {"--code",        "1",   "--layout", "262088", "--w2-bytes", "AA00FFFFFFFF",
                "--loader-baud", "9600"};
    }
    std::uint32_t Layout() const override { return 262'088; }
};

TEST_F(IspSimW2Restart, OptionWriteRestartsIntoTheBootLoader) {
    ASSERT_TRUE(rs_.RSinit(24, 'N'));
    SendPhrase();
    ASSERT_EQ(Read(1), Bytes{'?'});
    Handshake("ISP ready");
    SendCommand(env_, std::array<std::uint8_t, 3>{':', 0x00, 0x0D}, false);  // 38400
    ASSERT_FALSE(s_.StopRequested);
    ASSERT_TRUE(rs_.RSinit(3, 'N'));
    SendFrame(env_, std::array<std::uint8_t, 1>{0xB0});
    EXPECT_EQ(Read(6), (Bytes{0xAA, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));

    const std::array<std::uint8_t, 23> write{0xB1, 0x45, 0x67, 0x01, 0x23, 0xCD, 0xEF, 0x89,
                                             0xAB, 0x45, 0x67, 0x01, 0x23, 0xCD, 0xEF, 0x89,
                                             0xAB, 0xBB, 0x00, 0x00, 0x00, 0x03, 0xD9};
    SendFrame(env_, write);
    rs_.RSdone();
    ASSERT_TRUE(rs_.RSinit(12, 'N'));  // code 1 after a restart: 9600
    ASSERT_EQ(Read(1), Bytes{'?'});
    Handshake("ISP ready");
    SendFrame(env_, std::array<std::uint8_t, 1>{0xB0});
    EXPECT_EQ(Read(6), Bytes(kExpectedW2.begin(), kExpectedW2.end()));
}

}  // namespace
}  // namespace isp::sim

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
