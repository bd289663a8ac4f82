#include "link/secure.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/check_sums.h"
#include "tests/link/link_rig.h"

namespace isp {
namespace {

using test::Rig;
using test::V;

// Bytes 00 to 0F, which is the key of the published AES-128 example checked below; changing it
// breaks that test.
AesKey SeqKey() {
    AesKey k;
    for (std::size_t i = 0; i < 16; ++i) k[i] = static_cast<std::uint8_t>(i);
    return k;
}

TEST(Aes, Fips197AppendixC1) {
    Aes128 aes(SeqKey());
    ASSERT_TRUE(aes.Ok());
    const AesBlock plain{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                         0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    const AesBlock cipher{0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                          0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
    EXPECT_EQ(aes.Encrypt(plain), cipher);
    EXPECT_EQ(aes.Decrypt(cipher), plain);
}

TEST(Aes, KeySetupCutsOrFillsTo16Bytes) {
    // The 13 bytes not given are zero, as the rest of the braced AesKey is.
    EXPECT_EQ(AesKeyFrom(V("abc")), (AesKey{'a', 'b', 'c'}));
    const auto k = AesKeyFrom(V("0123456789ABCDEFXYZ"));
    EXPECT_EQ(k[15], 'F');
}

TEST(Chaining, FullBlocksChainAndAPartialBlockTakesTheNextKeyBlock) {
    const AesKey key = SeqKey();
    // 28 bytes make one full block and a partial one of 12, so both branches of the chaining run.
    std::vector<std::uint8_t> data(28);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(3 * i + 1);
    const auto plain = data;
    ASSERT_TRUE(ChainEncrypt(key, data));
    // The same by hand on single blocks: V0 = E(0); Q1 = E(P1 ^ V0); V = E(Q1).
    Aes128 aes(key);
    AesBlock v = aes.Encrypt(AesBlock{});
    AesBlock p1;
    for (std::size_t i = 0; i < 16; ++i) p1[i] = plain[i] ^ v[i];
    const AesBlock q1 = aes.Encrypt(p1);
    // The chain value is the encrypted cipher block, not the cipher block itself. The tail is only
    // XORed with it, which keeps the data at its length without padding.
    const AesBlock v2 = aes.Encrypt(q1);
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(data[i], q1[i]) << i;
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(data[16 + i], plain[16 + i] ^ v2[i]) << i;
    ASSERT_TRUE(ChainDecrypt(key, data));
    EXPECT_EQ(data, plain);
}

// Lengths 0 to 48 cover the empty message, partial tails of 1 to 15 bytes and up to three full
// blocks. Equal results for `a` and `b` show that no chain value is carried from one call to the
// next.
TEST(Chaining, RoundTripsEveryLengthAndEachCallStartsAfresh) {
    const AesKey key = SeqKey();
    for (std::size_t n = 0; n <= 48; ++n) {
        std::vector<std::uint8_t> a(n, 0x5A), b(n, 0x5A);
        ASSERT_TRUE(ChainEncrypt(key, a));
        ASSERT_TRUE(ChainEncrypt(key, b));
        EXPECT_EQ(a, b) << n;
        ASSERT_TRUE(ChainDecrypt(key, a));
        EXPECT_EQ(a, std::vector<std::uint8_t>(n, 0x5A)) << n;
    }
}

// Decrypts a frame built for the device and checks its layout.
struct Opened {
    std::uint8_t h = 0, l = 0;
    std::vector<std::uint8_t> body;
    bool crcOk = false;
};
// The sync bytes, `h` and `l` travel in the clear; the rest is decrypted. The CRC covers `h`, `l`
// and the decrypted body except its last four bytes, which hold the CRC, high byte first. The
// frame must have at least 10 bytes, as nothing here checks its size.
Opened Open(std::span<const std::uint8_t> frame, const AesKey& key) {
    Opened o;
    o.h = frame[4];
    o.l = frame[5];
    o.body.assign(frame.begin() + 6, frame.end());
    ChainDecrypt(key, o.body);
    std::uint32_t crc = Crc32Step(Crc32Step(kCrc32Preset, o.h), o.l);
    crc = Crc32(std::span<const std::uint8_t>(o.body).first(o.body.size() - 4), crc);
    const std::size_t m = o.body.size();
    o.crcOk = crc == ((std::uint32_t{o.body[m - 4]} << 24) | (std::uint32_t{o.body[m - 3]} << 16) |
                      (std::uint32_t{o.body[m - 2]} << 8) | o.body[m - 1]);
    return o;
}

TEST(SecureFrame, FiveAndTwentyByteMessages) {
    struct Case {
        std::size_t n;
        std::size_t frameSize;
    };
    // A frame is 6 header bytes and a body of 4 bytes, the message and the CRC, with the body
    // filled up to at least 16. So 20 gives 6 + 4 + 20 + 4 = 34, while 5 and 0 both give 6 + 16 =
    // 22. `l` holds the message length without the filling.
    for (const Case& c : {Case{5, 22}, Case{20, 34}, Case{0, 22}, Case{241, 255}}) {
        Random random(3);
        std::vector<std::uint8_t> msg(c.n);
        for (std::size_t i = 0; i < c.n; ++i) msg[i] = static_cast<std::uint8_t>(0xF0 + i);
        const auto frame = BuildSecureFrame(msg, SeqKey(), random);
        ASSERT_TRUE(frame) << c.n;
        ASSERT_EQ(frame->size(), c.frameSize) << c.n;
        EXPECT_EQ(std::vector<std::uint8_t>(frame->view().begin(), frame->view().begin() + 4),
                  V({0xFF, 0xFF, 0xFF, 0xFF}));
        const Opened o = Open(frame->view(), SeqKey());
        EXPECT_EQ(o.h, 0x80);
        EXPECT_EQ(o.l, c.n);
        EXPECT_TRUE(o.crcOk) << c.n;
        EXPECT_EQ(std::vector<std::uint8_t>(o.body.begin() + 4,
                                            o.body.begin() + 4 + static_cast<std::ptrdiff_t>(c.n)),
                  msg);
    }
    Random random(3);
    // 242 bytes would make a frame of 256, one over the 255 that a message of 241 reaches.
    EXPECT_FALSE(BuildSecureFrame(std::vector<std::uint8_t>(242), SeqKey(), random));
}

// A device's answer frame (direction bit clear), optionally with a bad CRC.
std::vector<std::uint8_t> DeviceFrame(const std::vector<std::uint8_t>& msg, bool breakCrc = false) {
    Random random(11);
    std::vector<std::uint8_t> f;
    const auto frame = BuildSecureFrame(msg, SeqKey(), random, false);
    f.assign(frame->view().begin(), frame->view().end());
    if (breakCrc) {
        // Re-encrypt a body whose CRC is off by one.
        std::vector<std::uint8_t> body(f.begin() + 6, f.end());
        ChainDecrypt(SeqKey(), body);
        // This changes the CRC's lowest bit in the plain body, so only the CRC comparison can
        // reject the frame. Changing a cipher byte of a 16-byte body would garble the whole block
        // instead.
        body.back() ^= 1;
        ChainEncrypt(SeqKey(), body);
        std::copy(body.begin(), body.end(), f.begin() + 6);
    }
    return f;
}

struct SecureRig : Rig {
    SecureRig() {
        s.DeviceCode = 146;
        settings.secureKey = SeqKey();
    }
};

TEST(ReceiveSecure, AcceptsTheFirstValidFrame) {
    const auto answer = V({0xFF, 0x12, 0x34, 0x56, 0x78});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> wire;
    };
    auto good = DeviceFrame(answer);
    auto noise = V({0x01, 0xFF, 0xFF, 0x00});
    // 248 is more than the longest message of 241. The filler puts 256 bytes between this false
    // header and the good frame, which must still be found in time.
    auto length248 = V({0xFF, 0xFF, 0xFF, 0x00, 248});
    length248.insert(length248.end(), 256, 0x11);
    // Four sync bytes and a fifth 0xFF where the length would be.
    auto extraSync = V({0xFF});
    extraSync.insert(extraSync.end(), good.begin(), good.end());
    auto badThenGood = DeviceFrame(answer, true);
    badThenGood.insert(badThenGood.end(), good.begin(), good.end());
    auto threeSync = std::vector<std::uint8_t>(good.begin() + 1, good.end());
    const std::vector<Case> cases = {
        {"good", good},
        {"noise first",
         [&] {
             auto v = noise;
             v.insert(v.end(), good.begin(), good.end());
             return v;
         }()},
        {"length 248 then good",
         [&] {
             auto v = length248;
             v.insert(v.end(), good.begin(), good.end());
             return v;
         }()},
        {"five sync bytes", extraSync},
        {"three sync bytes", threeSync},
        {"bad CRC then good", badThenGood},
    };
    for (const Case& c : cases) {
        SecureRig r;
        r.DeliverAt(50, c.wire);
        const auto t0 = r.clock.TickMs();
        // The leading 0xFF of the answer is returned too. The literal ends at its first zero byte,
        // so `answer` must not contain one for this comparison to work.
        EXPECT_EQ(ReceiveSecure(r.env), "\xFF\x12\x34\x56\x78") << c.name;
        EXPECT_LT(r.clock.TickMs() - t0, 1300u) << c.name;
    }
}

TEST(ReceiveSecure, GivesUpAfter1300MsOrOnStop) {
    {
        SecureRig r;
        // A flood of sync bytes and a frame that comes too late.
        r.DeliverAt(10, std::vector<std::uint8_t>(3000, 0xFF));
        // This frame is valid and fails only by arriving 100 ms after the limit. The sync flood
        // before it must not extend the wait.
        r.DeliverAt(1400, DeviceFrame(V("late")));
        const auto t0 = r.clock.TickMs();
        EXPECT_EQ(ReceiveSecure(r.env), "");
        const auto spent = r.clock.TickMs() - t0;
        EXPECT_GE(spent, 1300u);
        EXPECT_LE(spent, 1310u);
    }
    {
        SecureRig r;
        r.pump.OnMessages([&] {
            // The rig has already moved the clock on by 1000, so the time limit cannot fall before
            // 2300. Returning before 1600 therefore proves that the stop request ended the wait.
            if (r.clock.TickMs() >= 1500) r.s.StopRequested = true;
        });
        EXPECT_EQ(ReceiveSecure(r.env), "");
        EXPECT_LT(r.clock.TickMs(), 1600u);
    }
}

TEST(SendSecure, NeedsAKeyAndAShortMessage) {
    SecureRig r;
    r.settings.secureKey.reset();
    EXPECT_FALSE(SendSecure(r.env, V({0xFF, 0, 0, 0, 0})));
    EXPECT_EQ(ReceiveSecure(r.env), "");
    EXPECT_TRUE(r.line.Writes().empty());
    r.settings.secureKey = SeqKey();
    // Both refusals, for the missing key and for the message that is too long, must come before
    // anything reaches the line.
    EXPECT_FALSE(SendSecure(r.env, std::vector<std::uint8_t>(242)));
    EXPECT_TRUE(r.line.Writes().empty());
    ASSERT_TRUE(SendSecure(r.env, V({0xFF, 0, 0, 0, 0})));
    // The whole frame goes out in a single write, which is why Writes()[0] can be opened as a
    // complete frame.
    ASSERT_EQ(r.line.Writes().size(), 1u);
    const Opened o = Open(r.line.Writes()[0], SeqKey());
    EXPECT_TRUE(o.crcOk);
    EXPECT_EQ(o.body.size(), 16u);
}

}  // namespace
}  // namespace isp
