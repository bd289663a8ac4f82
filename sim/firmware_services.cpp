#include "sim/firmware_services.h"

#include <string_view>

#include "common/device_constants.h"
#include "common/device_sets.h"
#include "common/hex_text.h"

namespace isp::sim {

namespace {

constexpr std::uint32_t kSerialBaud = 4800;
constexpr std::uint32_t kFirmwareBaud = 9600;
constexpr std::uint32_t kComplementMask = dc::SerialComplementMask;
// Longest command the firmware takes ("#!" and 22 more bytes); longer text
// is noise and is dropped.
constexpr std::size_t kLongestCommand = 32;

constexpr std::string_view kDefaultsQuery = dc::DefaultsQuery;
constexpr std::string_view kDefaultsReady = dc::DefaultsReady;
constexpr std::string_view kDefaultsRestore = dc::DefaultsRestore;
// This device's answer to the restore: the done head and a zero status.
constexpr std::string_view kDefaultsDone = "$8F0000\r\n";
static_assert(kDefaultsDone.starts_with(dc::DefaultsDoneHead));
constexpr std::string_view kSerialQuery = dc::SerialQuery;
constexpr std::string_view kWriteHead = dc::SerialWriteHead;
constexpr std::size_t kWriteLength = 23;  // "#!" S ~S G' CR

std::vector<std::uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// Takes uppercase digits only. Callers pass six or eight digits, so the value fits in 32 bits.
std::optional<std::uint32_t> HexValue(std::string_view digits) {
    std::uint32_t v = 0;
    for (const char c : digits) {
        std::uint32_t x = 0;
        if (c >= '0' && c <= '9')
            x = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            x = static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return std::nullopt;
        v = v << 4 | x;
    }
    return v;
}

}  // namespace

std::uint32_t FirmwareBaudOf(const DeviceConfig& config) {
    // A configured speed wins over the one chosen by device code.
    if (config.firmwareBaud) return *config.firmwareBaud;
    return HasSerialNumber(config.deviceCode) ? kSerialBaud : kFirmwareBaud;
}

FirmwareServices::FirmwareServices(const DeviceConfig& config)
    : defaults_(OffersDefaults(config.deviceCode)),
      serialNumber_(HasSerialNumber(config.deviceCode)),
      faults_(config.faults),
      serial_(config.serialNumber & kComplementMask),
      guard_(config.serialGuard) {}

std::vector<std::uint8_t> FirmwareServices::Hear(std::uint8_t x) {
    // A '$' or '#' starts a command; '$' commands end with LF, '#' commands
    // with CR.
    if (x == '$' || x == '#') text_.clear();
    // Bytes outside a command are dropped, which also covers the rest of a text that grew too
    // long.
    if (text_.empty() && x != '$' && x != '#') return {};
    text_.push_back(static_cast<char>(x));
    if (text_.size() > kLongestCommand) {
        text_.clear();
        return {};
    }
    // A '$' command has to run on to LF, since its CR comes just before that.
    const bool ends = text_[0] == '$' ? x == '\n' : x == '\r';
    if (!ends) return {};
    const std::string command = std::move(text_);
    text_.clear();
    return Command(command);
}

std::vector<std::uint8_t> FirmwareServices::Command(const std::string& c) {
    if (defaults_ && c == kDefaultsQuery) {
        ++count_.defaultsQueries;
        return Bytes(kDefaultsReady);
    }
    if (defaults_ && c == kDefaultsRestore) {
        if (faults_.defaultsIgnored) return {};
        ++count_.restores;
        return Bytes(kDefaultsDone);
    }
    if (serialNumber_ && c == kSerialQuery) return SerialAnswer();
    // The exact length keeps the substr calls in Write within the text.
    if (serialNumber_ && c.size() == kWriteLength && c.starts_with(kWriteHead)) return Write(c);
    return {};
}

std::vector<std::uint8_t> FirmwareServices::SerialAnswer() {
    ++count_.serialReads;
    std::uint32_t shown = serial_;
    // Each of the first reads shows another number, so no two of them agree.
    if (count_.serialReads <= faults_.serialReadsDiffer)
        shown = (serial_ ^ count_.serialReads) & kComplementMask;
    std::uint32_t complement = shown ^ kComplementMask;
    if (faults_.serialBadComplement) complement ^= 1;
    return Bytes(std::string(dc::SerialAnswerHead) + HexDigits(shown, 6) +
                 HexDigits(complement, 6) + HexDigits(guard_, 8) + "\r");
}

std::vector<std::uint8_t> FirmwareServices::Write(const std::string& c) {
    if (faults_.serialWriteUnanswered) return {};
    const auto s = HexValue(std::string_view(c).substr(2, 6));
    const auto complement = HexValue(std::string_view(c).substr(8, 6));
    const auto guardNext = HexValue(std::string_view(c).substr(14, 8));
    // The firmware takes a number only with the guard that follows its own.
    if (!s || !complement || !guardNext || (*s ^ kComplementMask) != *complement ||
        *guardNext != dc::SerialGuardNext(guard_)) {
        ++count_.refusedWrites;
        return Bytes("#-\r");
    }
    ++count_.serialWrites;
    // The fault: the write is acknowledged but the number stays.
    if (faults_.serialWriteLost) return Bytes("#+\r");
    serial_ = *s;
    guard_ = *guardNext;
    return Bytes(dc::SerialWriteAck);
}

}  // namespace isp::sim
