#include "sim/family_devices.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "common/device_constants.h"

namespace isp::sim {

namespace {

constexpr std::uint32_t kBaud19200 = 19200;
// A module answers another module's answer a little later than its own.
constexpr std::uint32_t kOtherModuleDelayMs = 5;
// The firmware restarting into the boot loader after its entry.
constexpr std::uint32_t kKeypadRestartMs = 150;
constexpr std::uint32_t kModuleRestartMs = 200;

// The family lists and speeds below are the virtual device's own copy, kept
// apart from the tool's device rows on purpose (see sim/entry_devices.cpp):
// a wrong row fails a session instead of agreeing with itself.
bool Is(std::uint16_t code, std::initializer_list<std::uint16_t> codes) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The speed each card-bus module's boot loader runs at.
struct CardSpeed {
    std::uint16_t code;
    std::uint32_t baud;
};
constexpr std::array<CardSpeed, 6> kCardSpeeds{
    {{14, 57600}, {15, 57600}, {16, 28800}, {20, 57600}, {59, 115200}, {60, 115200}}};

std::uint32_t CardLoaderBaud(std::uint16_t code) {
    for (const CardSpeed& c : kCardSpeeds)
        if (c.code == code) return c.baud;
    return 0;
}

bool IsPhraseFamily(std::uint16_t code) {
    return Is(code, {12, 25, 27, 28, 33, 34, 36, 40, 41, 61});
}
bool IsPhraseFamilyFlag1(std::uint16_t code) {
    return Is(code, {29, 30, 37, 42});
}
bool IsTester(std::uint16_t code) {
    return Is(code, {17, 31, 32});
}
bool IsKeypadBus(std::uint16_t code) {
    return Is(code, {21, 22, 23, 35, 49, 52, 65, 92, 102, 103, 123, 127});
}

// The entry of a family code; nothing outside the families.
std::optional<EntryBytesDevice::Entry> FamilyEntry(std::uint16_t code) {
    using S = EntryBytesDevice::LoaderSpeed;
    if (IsPhraseFamily(code))
        return EntryBytesDevice::Entry{std::string(dc::EntryPhrase16(code)), 2};
    if (IsPhraseFamilyFlag1(code))
        return EntryBytesDevice::Entry{std::string(dc::EntryPhrase16(code)), 1, S::ExtraByte};
    if (IsTester(code))
        return EntryBytesDevice::Entry{std::string(dc::EntryPhrase16(code)), 2, S::Fixed, 57600};
    if (IsKeypadBus(code))
        return EntryBytesDevice::Entry{std::string(dc::KeypadBusPhrase(code)), 2, S::Heard, 0,
                                       kKeypadRestartMs};
    if (code == 26 || code == 100)
        return EntryBytesDevice::Entry{std::string(dc::EntryPhrase16(code)), 0, S::Fixed, 115200,
                                       kModuleRestartMs};
    if (code == 137)
        return EntryBytesDevice::Entry{std::string(dc::EntryCommand(code)), 0, S::Fixed, 115200,
                                       kModuleRestartMs};
    if (!dc::EntryPhrasePlain16(code).empty())
        return EntryBytesDevice::Entry{std::string(dc::EntryPhrasePlain16(code)), 0, S::Heard};
    if (code == 51) return EntryBytesDevice::Entry{};  // restarted by the user only
    return std::nullopt;
}

}  // namespace

std::unique_ptr<VirtualDevice> MakeFamilyDevice(const DeviceConfig& config) {
    const std::uint16_t code = config.deviceCode;
    if (CardLoaderBaud(code) != 0) return std::make_unique<CardBusDevice>(config);
    if (auto entry = FamilyEntry(code)) return std::make_unique<EntryBytesDevice>(config, *entry);
    return nullptr;
}

EntryBytesDevice::EntryBytesDevice(DeviceConfig config, Entry entry)
    : VirtualDevice(std::move(config)), entry_(std::move(entry)) {}

void EntryBytesDevice::HearInApplication(std::uint8_t x, std::uint32_t now) {
    const std::size_t want = entry_.bytes.size() + entry_.extra;
    if (want == 0 || entry_.bytes.empty()) return;
    tail_.push_back(static_cast<char>(x));
    if (tail_.size() > want) tail_.erase(0, tail_.size() - want);
    if (tail_.size() != want || tail_.compare(0, entry_.bytes.size(), entry_.bytes) != 0) return;
    const std::string after = tail_.substr(entry_.bytes.size());
    tail_.clear();
    std::uint32_t baud = DeviceBaud();
    std::uint32_t restartMs = entry_.restartMs;
    switch (entry_.speed) {
        case LoaderSpeed::Heard:
            break;
        case LoaderSpeed::Fixed:
            baud = entry_.fixedBaud;
            break;
        case LoaderSpeed::ExtraByte: {
            // The extra byte tells the firmware how long the tool's line takes
            // to settle; with one it answers at 19200 bit/s.
            const auto extra = static_cast<std::uint8_t>(after.at(0));
            if (extra != 0) baud = kBaud19200;
            restartMs += 20u * extra;
            break;
        }
    }
    StartLoader(baud, now, restartMs);
}

CardBusDevice::CardBusDevice(DeviceConfig config) : VirtualDevice(std::move(config)) {
    request_ = std::string(1, static_cast<char>(config_.cardAddress & 0x0F)) +
               std::string(dc::CardTags(config_.deviceCode));
}

void CardBusDevice::HearInApplication(std::uint8_t x, std::uint32_t now) {
    tail_.push_back(static_cast<char>(x));
    if (tail_.size() > request_.size()) tail_.erase(0, tail_.size() - request_.size());
    if (config_.cardOther && tail_.size() >= 2 &&
        static_cast<std::uint8_t>(tail_[tail_.size() - 2]) == *config_.cardOther &&
        tail_.back() == '!')
        otherQuiet_ = true;
    const bool request = tail_.size() == 4 && static_cast<std::uint8_t>(tail_[0]) <= 15 &&
                         std::all_of(tail_.begin() + 1, tail_.end(), [](char c) {
                             return std::isupper(static_cast<unsigned char>(c)) != 0;
                         });
    if (!request) return;
    const bool mine = tail_ == request_;
    tail_.clear();
    if (mine) {
        std::string answer = request_;
        for (std::size_t i = 1; i < answer.size(); ++i)
            answer[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(answer[i])));
        Say(AsBytes(answer), config_.replyMs, now);
    }
    if (config_.cardOther && !otherQuiet_) {
        const std::array<std::uint8_t, 4> other{*config_.cardOther, 'o', 't', 'h'};
        Say(other, config_.replyMs + kOtherModuleDelayMs, now);
    }
    if (mine) StartLoader(CardLoaderBaud(config_.deviceCode), now + config_.replyMs);
}

}  // namespace isp::sim
