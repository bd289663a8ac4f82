// The hardware/firmware code pairs that identification treats apart from
// "another code, another device": boards that take each other's firmware,
// the serial-number board's own pairs, and two cards of which only one may
// take the other's firmware. Any pair not listed with differing codes is a
// versions conflict.
#pragma once

#include <cstdint>

#include "common/device_sets.h"
#include "common/device_table.h"

namespace isp {

// What a listed pair does.
enum class PairRule : std::uint8_t {
    Allowed,           // one device with another board: no conflict, no language check
    AllowedNewSerial,  // as Allowed; the image takes a new serial-number block
    KeepsSerial,       // the image takes the device's own serial-number block
    Conflict,          // a versions conflict
    Overridden,        // the file's card overrides the device's ("Overriding ..." line)
    Accepted,          // no conflict, nothing else
};

struct CodePair {
    std::uint16_t hardware, file;
    PairRule rule;
};

// The first matching pair decides.
inline constexpr CodePair kCodePairs[] = {
    {76, 111, PairRule::Allowed},          {111, 76, PairRule::Allowed},
    {120, 119, PairRule::Allowed},         {119, 120, PairRule::Allowed},
    {44, 110, PairRule::AllowedNewSerial}, {110, 44, PairRule::Allowed},
    {110, 110, PairRule::KeepsSerial},     {15, 14, PairRule::Conflict},
    {14, 15, PairRule::Overridden},        {140, 135, PairRule::Accepted},
};

// The pair of a hardware and a file code; nullptr when it is not listed.
constexpr const CodePair* FindCodePair(std::uint16_t hardware, std::uint16_t file) {
    for (const CodePair& p : kCodePairs)
        if (p.hardware == hardware && p.file == file) return &p;
    return nullptr;
}

namespace sets {
// With a fingerprint record on either side, the firmware of these fits only
// when both versions have the same leading digit (character 3 of the records).
inline constexpr CodeRange kFingerprintSameLeadingDigit[] = {44};
// With a fingerprint record on either side, the firmware of these never fits.
inline constexpr CodeRange kFingerprintNeverFits[] = {45};
}  // namespace sets

namespace detail {
// By code, not through FindDeviceRow's pointer, so that the sanitizers' null
// checks stay out of the constant evaluation.
constexpr bool HasRow(std::uint16_t code) {
    for (const DeviceRow& r : kDeviceRows)
        if (r.code == code) return true;
    return false;
}
constexpr bool PairsAreDevices() {
    for (const CodePair& p : kCodePairs)
        if (!HasRow(p.hardware) || !HasRow(p.file)) return false;
    for (const CodeRange& r : sets::kFingerprintSameLeadingDigit)
        if (!HasRow(r.first)) return false;
    for (const CodeRange& r : sets::kFingerprintNeverFits)
        if (!HasRow(r.first)) return false;
    return true;
}
}  // namespace detail
static_assert(detail::PairsAreDevices(), "every code of a pair has its row");

}  // namespace isp
