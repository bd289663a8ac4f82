#include "app/qt_program.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#ifdef ISP_SYSTEM_HID
#include "link/hid_backend_hidapi.h"
#endif

namespace isp {

namespace {

// A platform without a HID back end: no USB device is ever listed.
class NoHid final : public HidBackend {
  public:
    std::vector<HidDeviceInfo> Enumerate() override { return {}; }
    HidHandle Open(const std::string&, std::size_t) override { return 0; }
    void Close(HidHandle) override {}
    std::size_t OutputReportLength(HidHandle) override { return 0; }
    HidWriteResult Write(HidHandle, std::span<const std::uint8_t>) override {
        return {false, 0, "no USB HID support on this platform"};
    }
    void Deliver(HidEvents&) override {}
};

}  // namespace

std::unique_ptr<HidBackend> SystemHid(Clock& clock, WakeSignal* wake) {
#ifdef ISP_SYSTEM_HID
    return MakeSystemHidBackend(clock, wake);
#else
    (void)clock;
    (void)wake;
    return std::make_unique<NoHid>();
#endif
}

std::optional<std::vector<std::uint8_t>> QtResource(std::string_view name) {
    QFile f(QStringLiteral(":/data/") +
            QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    // An absent resource gives nullopt, while a present but empty one gives an empty vector.
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = f.readAll();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace isp
