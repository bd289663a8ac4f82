// hidapi's conventions live here and nowhere else: the report ID goes as
// the first byte of every write and arrives as the first byte of every read
// (our devices number their reports); hid_read_timeout takes -1 for "block"
// and returns 0 on a time-out and -1 on an error; hid_error gives the text of
// the last failure. Arrivals and removals come from the system's watcher
// (link/hid_arrival_watcher.h).
#include "link/hid_backend_hidapi.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "link/hid_report_descriptor.h"
#include "link/hid_report_queue.h"

namespace isp {

namespace {

// How often a reader thread looks whether it is to stop.
constexpr int kReadPollMs = 50;
constexpr std::size_t kMaxReport = 4096;

std::u16string Utf16(const wchar_t* s) {
    std::u16string out;
    if (!s) return out;
    for (; *s; ++s) {
        const auto c = static_cast<std::uint32_t>(*s);
        out.push_back(c <= 0xFFFF ? static_cast<char16_t>(c) : u'?');
    }
    return out;
}

std::string Narrow(const wchar_t* s) {
    std::string out;
    if (!s) return out;
    for (; *s; ++s) {
        const auto c = static_cast<std::uint32_t>(*s);
        out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
    }
    return out;
}

// One open device and its reader thread.
class OpenDevice {
  public:
    OpenDevice(hid_device* dev, std::size_t buffers, WakeSignal* wake, std::size_t outputLength)
        : dev_(dev), outputLength_(outputLength), queue_(buffers, wake) {
        thread_ = std::thread([this] { Read(); });
    }
    ~OpenDevice() {
        stop_ = true;
        thread_.join();
        hid_close(dev_);
    }
    OpenDevice(const OpenDevice&) = delete;
    OpenDevice& operator=(const OpenDevice&) = delete;

    hid_device* Device() { return dev_; }
    std::size_t OutputLength() const { return outputLength_; }
    HidReportQueue& Queue() { return queue_; }

  private:
    void Read() {
        std::vector<std::uint8_t> buf(kMaxReport);
        while (!stop_) {
            const int n = hid_read_timeout(dev_, buf.data(), buf.size(), kReadPollMs);
            if (n < 0) return;  // the device is gone; its removal says so
            if (n == 0) continue;
            queue_.Push(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
        }
    }

    hid_device* dev_;
    std::size_t outputLength_;
    HidReportQueue queue_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class HidapiBackend final : public HidBackend {
  public:
    HidapiBackend(std::unique_ptr<HidArrivalWatcher> watcher, WakeSignal* wake)
        : watcher_(std::move(watcher)), wake_(wake) {
        hid_init();
        for (const HidDeviceInfo& d : Enumerate()) known_.insert(d.path);
    }
    ~HidapiBackend() override {
        open_.clear();
        watcher_.reset();
        hid_exit();
    }
    HidapiBackend(const HidapiBackend&) = delete;
    HidapiBackend& operator=(const HidapiBackend&) = delete;

    std::vector<HidDeviceInfo> Enumerate() override {
        std::vector<HidDeviceInfo> out;
        hid_device_info* all = hid_enumerate(0, 0);
        for (hid_device_info* d = all; d; d = d->next) {
            HidDeviceInfo info;
            info.path = d->path ? d->path : "";
            info.vendorId = d->vendor_id;
            info.productId = d->product_id;
            info.product = Utf16(d->product_string);
            info.serial = Utf16(d->serial_number);
            info.manufacturer = Utf16(d->manufacturer_string);
            out.push_back(std::move(info));
        }
        hid_free_enumeration(all);
        return out;
    }

    HidHandle Open(const std::string& path, std::size_t buffers) override {
        hid_device* dev = hid_open_path(path.c_str());
        if (!dev) return 0;
        const HidHandle h = next_++;
        open_.emplace(h, std::make_unique<OpenDevice>(dev, std::max<std::size_t>(buffers, 1), wake_,
                                                      OutputLengthOf(dev, path)));
        return h;
    }

    void Close(HidHandle handle) override { open_.erase(handle); }

    std::size_t OutputReportLength(HidHandle handle) override {
        const auto it = open_.find(handle);
        return it == open_.end() ? 0 : it->second->OutputLength();
    }

    HidWriteResult Write(HidHandle handle, std::span<const std::uint8_t> report) override {
        const auto it = open_.find(handle);
        if (it == open_.end()) return {false, ENODEV, std::strerror(ENODEV)};
        errno = 0;
        const int n = hid_write(it->second->Device(), report.data(), report.size());
        if (n >= 0) return {};
        const int code = errno;
        std::string text = Narrow(hid_error(it->second->Device()));
        if (text.empty()) text = std::strerror(code);
        return {false, static_cast<std::uint32_t>(code), text};
    }

    void Deliver(HidEvents& sink) override {
        if (watcher_) {
            std::vector<HidPresenceChange> changes;
            watcher_->Look(changes);
            for (const HidPresenceChange& c : changes) Apply(c, sink);
        }
        // Cleared before the queues are taken: a report that comes in
        // between raises it again and ends the next wait.
        if (wake_) wake_->Clear();
        std::vector<std::pair<HidHandle, std::vector<std::vector<std::uint8_t>>>> input;
        for (auto& [h, dev] : open_) {
            std::vector<std::vector<std::uint8_t>> reports;
            dev->Queue().Take(reports);
            if (!reports.empty()) input.emplace_back(h, std::move(reports));
        }
        // The sink may close devices while it works: hand over copies.
        for (const auto& [h, reports] : input)
            for (const auto& r : reports)
                if (!r.empty()) sink.HidInput(h, r[0], std::span<const std::uint8_t>(r).subspan(1));
    }

  private:
    // The device's output report length from its report descriptor: hidapi's
    // copy where it has one, else the system's.
    static std::size_t OutputLengthOf(hid_device* dev, const std::string& path) {
#if defined(HID_API_MAKE_VERSION) && HID_API_VERSION >= HID_API_MAKE_VERSION(0, 14, 0)
        std::vector<std::uint8_t> d(kMaxHidDescriptor);
        const int n = hid_get_report_descriptor(dev, d.data(), d.size());
        if (n > 0) {
            d.resize(static_cast<std::size_t>(n));
            return OutputReportLengthOf(d);
        }
#else
        (void)dev;
#endif
        return SystemOutputReportLength(path);
    }

    void Apply(const HidPresenceChange& c, HidEvents& sink) {
        switch (c.kind) {
            case HidPresenceChange::Kind::Removed:
                // A node that left before it was ever seen is no news.
                if (known_.erase(c.path) != 0) sink.HidRemoved(c.path);
                return;
            case HidPresenceChange::Kind::Arrived: {
                if (known_.count(c.path) != 0) return;
                for (const HidDeviceInfo& d : Enumerate()) {
                    if (d.path != c.path) continue;
                    known_.insert(d.path);
                    sink.HidArrived(d);
                    return;
                }
                return;  // gone again already: its removal follows
            }
            case HidPresenceChange::Kind::Rescan: {
                const std::vector<HidDeviceInfo> now = Enumerate();
                std::set<std::string> present;
                for (const HidDeviceInfo& d : now) present.insert(d.path);
                for (const std::string& p : known_)
                    if (!present.count(p)) sink.HidRemoved(p);
                for (const HidDeviceInfo& d : now)
                    if (!known_.count(d.path)) sink.HidArrived(d);
                known_ = std::move(present);
                return;
            }
        }
    }

    std::unique_ptr<HidArrivalWatcher> watcher_;
    WakeSignal* wake_;
    std::set<std::string> known_;
    std::map<HidHandle, std::unique_ptr<OpenDevice>> open_;
    HidHandle next_ = 1;
};

}  // namespace

std::unique_ptr<HidBackend> MakeSystemHidBackend(std::unique_ptr<HidArrivalWatcher> watcher,
                                                 WakeSignal* wake) {
    return std::make_unique<HidapiBackend>(std::move(watcher), wake);
}

std::unique_ptr<HidBackend> MakeSystemHidBackend(Clock& clock, WakeSignal* wake) {
    return MakeSystemHidBackend(MakeHidArrivalWatcher(clock), wake);
}

}  // namespace isp
