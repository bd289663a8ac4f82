/*
 * Turns a raw byte stream into frame events with a small state machine. Feed first sorts out the
 * 0x00 sequences, which stand for a stuffed zero, a frame start or a mark. Literal then files each
 * real byte as length, data or check by the current stage, and EndMark closes the frame. The
 * scrambler key carries over from byte to byte, so bytes must come in line order.
 */
#include "sim/loader_frame_decoder.h"

#include <algorithm>

namespace isp::sim {

LoaderFrameDecoder::Event LoaderFrameDecoder::Feed(std::uint8_t x) {
    std::rotate(recent_.begin(), recent_.begin() + 1, recent_.end());
    recent_.back() = x;
    // Compared on the raw bytes before any unstuffing, so a reset is spotted in every stage, even
    // inside a frame.
    if (recent_ == kKeyResetBytes) {
        key_.ScramblingOn = false;
        stage_ = Stage::Idle;
        pendingZero_ = false;
        zeroRun_ = 0;
        return Event::KeyReset;
    }
    if (pendingZero_) {
        if (x == 0x55) {  // a stuffed 0x00 of the length, data or check
            pendingZero_ = false;
            zeroRun_ = 0;
            return Literal(0x00);
        }
        if (x == 0x00) {
            if (++zeroRun_ == 3) {  // three 0x00: a new frame starts
                pendingZero_ = false;
                zeroRun_ = 0;
                stage_ = Stage::Length;
            }
            return Event::None;
        }
        pendingZero_ = false;
        zeroRun_ = 0;
        // One or two 0x00 before the 'i' both count as the end mark.
        if (x == 'i') return EndMark();
        stage_ = Stage::Idle;  // any other mark cuts the frame
        return Event::None;
    }
    if (x == 0x00) {
        pendingZero_ = true;
        zeroRun_ = 1;
        return Event::None;
    }
    return Literal(x);
}

LoaderFrameDecoder::Event LoaderFrameDecoder::Literal(std::uint8_t x) {
    switch (stage_) {
        case Stage::Idle:
            return Event::None;
        case Stage::Length:
            length_ = x;
            msg_.clear();
            check_ = kLoaderCheckSeed;
            TwoByteCheck(check_, x);
            // With length 0 no data byte would ever complete the Data stage, so the check comes
            // next.
            stage_ = length_ == 0 ? Stage::Check1 : Stage::Data;
            return Event::None;
        case Stage::Data: {
            const std::uint8_t plain = Unscramble(key_, x);
            msg_.push(plain);
            TwoByteCheck(check_, plain);
            if (msg_.size() == length_) stage_ = Stage::Check1;
            return Event::None;
        }
        case Stage::Check1:
            received_.c1 = Unscramble(key_, x);
            stage_ = Stage::Check2;
            return Event::None;
        case Stage::Check2:
            received_.c2 = Unscramble(key_, x);
            stage_ = Stage::End;
            return Event::None;
        case Stage::End:  // a byte where the end mark belongs
            stage_ = Stage::Idle;
            return Event::None;
    }
    return Event::None;
}

LoaderFrameDecoder::Event LoaderFrameDecoder::EndMark() {
    // Only a frame that has both check bytes gets a verdict; a shorter one ends without an event.
    const bool complete = stage_ == Stage::End;
    stage_ = Stage::Idle;
    if (!complete) return Event::None;
    return received_ == check_ ? Event::Frame : Event::BadCheck;
}

}  // namespace isp::sim
