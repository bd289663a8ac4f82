/*
 * Checks a string type that holds at most 255 bytes, counts positions from 1 and answers '\0'
 * outside its content.
 */
#include "common/short_string.h"

#include <gtest/gtest.h>

#include <string>

namespace isp {
namespace {

TEST(ShortString, CutsAt255AndNeverReadsPastTheEnd) {
    const std::string big(10'000, 'x');
    ShortString s(big);
    EXPECT_EQ(s.size(), 255u);
    EXPECT_FALSE(s.append("y"));
    EXPECT_EQ(s.size(), 255u);
    EXPECT_EQ(s.at1(255), 'x');
    EXPECT_EQ(s.at1(256), '\0');
    EXPECT_EQ(s.at1(0), '\0');
}

TEST(ShortString, AppendsWhatFitsAndKeepsBytes) {
    ShortString s("ab");
    // The explicit length 2 keeps the leading zero byte, where a plain literal would end.
    s += std::string_view("\0\xff", 2);
    EXPECT_EQ(s.size(), 4u);
    EXPECT_EQ(s.byte1(3), 0);
    EXPECT_EQ(s.byte1(4), 0xFF);
    EXPECT_EQ(s.left(2), "ab");
    EXPECT_EQ(s.left(99).size(), 4u);
}

}  // namespace
}  // namespace isp
