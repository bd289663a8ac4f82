// hidapi's conventions live here and nowhere else: the report ID goes as
// the first byte of every write and arrives as the first byte of every read
// (our devices number their reports); hid_read_timeout takes -1 for "block"
// and returns 0 on a time-out and -1 on an error; hid_error gives the text of
// the last failure. udev tells when a hidraw node comes or goes.
#include "link/hid_backend_hidapi.h"

#include <hidapi/hidapi.h>
#include <libudev.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace isp {

namespace {

// Limits how long a reader blocks before it looks at stop_ again, and with that how long closing a
// device can hold up the caller.
constexpr int kReadPollMs = 50;
constexpr std::uint32_t kRescanMs = 250;
constexpr std::size_t kMaxReport = 4096;

// wchar_t holds a whole code point on Linux. One above 0xFFFF becomes a single question mark
// instead of a surrogate pair; a null pointer gives an empty string.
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
    // Takes over dev, which the destructor closes. The thread starts in the body, when the members
    // it uses, such as the queue and its lock, already exist.
    OpenDevice(hid_device* dev, std::size_t buffers) : dev_(dev), buffers_(buffers) {
        thread_ = std::thread([this] { Read(); });
    }
    // The order matters: the reader must have ended before hid_close, or it could still be inside
    // a read on the closed device.
    ~OpenDevice() {
        stop_ = true;
        thread_.join();
        hid_close(dev_);
    }
    OpenDevice(const OpenDevice&) = delete;
    OpenDevice& operator=(const OpenDevice&) = delete;

    hid_device* Device() { return dev_; }
    // Moves the queued reports to `out`, oldest first.
    void Take(std::vector<std::vector<std::uint8_t>>& out) {
        // The lock covers just the moving of the reports, so the reader is held up only briefly.
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& r : queue_) out.push_back(std::move(r));
        queue_.clear();
    }

  private:
    void Read() {
        std::vector<std::uint8_t> buf(kMaxReport);
        while (!stop_) {
            // The time-out lets the loop notice stop_ even when the device sends nothing.
            const int n = hid_read_timeout(dev_, buf.data(), buf.size(), kReadPollMs);
            // Only the thread ends here. The object stays in open_ until Close, and reports
            // already queued can still be taken.
            if (n < 0) return;  // the device is gone; its removal says so
            if (n == 0) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            // The report is stored with its ID as first byte. When the queue is over its limit the
            // oldest report goes: with a limit of 128, the 129th unread report pushes out the
            // first.
            queue_.emplace_back(buf.begin(), buf.begin() + n);
            while (queue_.size() > buffers_) queue_.pop_front();
        }
    }

    hid_device* dev_;
    std::size_t buffers_;
    // Set by the closing thread and read by the reader without the lock, hence atomic.
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::deque<std::vector<std::uint8_t>> queue_;
    std::thread thread_;
};

class HidapiBackend final : public HidBackend {
  public:
    // Sets up the udev monitor if it can. Any failure leaves monitor_ null, which makes
    // SetMayHaveChanged fall back to the timed comparison.
    explicit HidapiBackend(Clock& clock) : clock_(clock) {
        hid_init();
        udev_ = udev_new();
        if (udev_) {
            // The name udev selects events sent after the udev daemon has handled the device, so
            // its node and permissions are already set up.
            monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
            if (monitor_ &&
                (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
                 udev_monitor_enable_receiving(monitor_) < 0)) {
                udev_monitor_unref(monitor_);
                monitor_ = nullptr;
            }
        }
        // Devices present at the start are recorded without an arrival event. The monitor is
        // already listening here, so a device plugged in during this scan still causes a later
        // comparison.
        for (const HidDeviceInfo& d : Enumerate()) known_.insert(d.path);
        lastScan_ = clock_.TickMs();
    }
    ~HidapiBackend() override {
        // Closes the devices and joins their readers while hidapi is still initialised; left to
        // the member destructors, this would happen after hid_exit.
        open_.clear();
        if (monitor_) udev_monitor_unref(monitor_);
        if (udev_) udev_unref(udev_);
        hid_exit();
    }
    HidapiBackend(const HidapiBackend&) = delete;
    HidapiBackend& operator=(const HidapiBackend&) = delete;

    std::vector<HidDeviceInfo> Enumerate() override {
        std::vector<HidDeviceInfo> out;
        // Zero for both IDs matches every device. The result can be null, in which case the loop
        // is skipped and freeing it does nothing.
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
        // Handles count up from 1, which keeps 0 free to mean failure.
        const HidHandle h = next_++;
        // At least one buffer is kept, because with a limit of 0 the reader would throw away each
        // report as soon as it was queued.
        open_.emplace(h, std::make_unique<OpenDevice>(dev, std::max<std::size_t>(buffers, 1)));
        return h;
    }

    // Erasing runs ~OpenDevice, so this can wait about one read time-out for the reader to end. An
    // unknown handle does nothing.
    void Close(HidHandle handle) override { open_.erase(handle); }

    // Zero makes PlainReport take the length from the report ID.
    std::size_t OutputReportLength(HidHandle) override { return 0; }

    HidWriteResult Write(HidHandle handle, std::span<const std::uint8_t> report) override {
        const auto it = open_.find(handle);
        if (it == open_.end()) return {false, ENODEV, std::strerror(ENODEV)};
        // Cleared so that an error left by an earlier call is not reported as the cause of this
        // failure.
        errno = 0;
        const int n = hid_write(it->second->Device(), report.data(), report.size());
        if (n >= 0) return {};
        // Saved at once, because the calls that fetch the text may change errno.
        const int code = errno;
        std::string text = Narrow(hid_error(it->second->Device()));
        if (text.empty()) text = std::strerror(code);
        return {false, static_cast<std::uint32_t>(code), text};
    }

    // Removals go out before arrivals, and both before input. With A and B known and B and C
    // present, the sink hears that A left and then that C came. If it closes A in response, A's
    // unread reports are dropped before the queues are collected.
    void Deliver(HidEvents& sink) override {
        if (SetMayHaveChanged()) {
            const std::vector<HidDeviceInfo> now = Enumerate();
            std::set<std::string> present;
            for (const HidDeviceInfo& d : now) present.insert(d.path);
            for (const std::string& p : known_)
                if (!present.count(p)) sink.HidRemoved(p);
            for (const HidDeviceInfo& d : now)
                if (!known_.count(d.path)) sink.HidArrived(d);
            known_ = std::move(present);
        }
        // Collected first because Close erases from open_, which would break a loop still running
        // over that map.
        std::vector<std::pair<HidHandle, std::vector<std::vector<std::uint8_t>>>> input;
        for (auto& [h, dev] : open_) {
            std::vector<std::vector<std::uint8_t>> reports;
            dev->Take(reports);
            if (!reports.empty()) input.emplace_back(h, std::move(reports));
        }
        // The sink may close devices while it works: hand over copies.
        for (const auto& [h, reports] : input)
            for (const auto& r : reports)
                if (!r.empty()) sink.HidInput(h, r[0], std::span<const std::uint8_t>(r).subspan(1));
    }

  private:
    // udev's word when it is there, else every 250 ms.
    bool SetMayHaveChanged() {
        if (monitor_) {
            bool changed = false;
            pollfd p{udev_monitor_get_fd(monitor_), POLLIN, 0};
            // A zero time-out keeps the user-interface thread from blocking. The loop drains all
            // waiting events so that a burst leads to one enumeration; what an event says is not
            // used, since the comparison in Deliver finds the differences.
            while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
                udev_device* d = udev_monitor_receive_device(monitor_);
                if (!d) break;
                udev_device_unref(d);
                changed = true;
            }
            return changed;
        }
        const std::uint32_t now = clock_.TickMs();
        // The unsigned difference stays right when the tick count wraps: from 4294967196 to 100 it
        // is 200, still below the limit.
        if (now - lastScan_ < kRescanMs) return false;
        lastScan_ = now;
        return true;
    }

    // Held by reference, so the clock must outlive the back end.
    Clock& clock_;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    // Paths reported as present so far; Deliver compares each new enumeration with them.
    std::set<std::string> known_;
    std::uint32_t lastScan_ = 0;
    // Held by pointer because each reader thread keeps the address of its OpenDevice.
    std::map<HidHandle, std::unique_ptr<OpenDevice>> open_;
    HidHandle next_ = 1;
};

}  // namespace

std::unique_ptr<HidBackend> MakeSystemHidBackend(Clock& clock) {
    return std::make_unique<HidapiBackend>(clock);
}

}  // namespace isp
