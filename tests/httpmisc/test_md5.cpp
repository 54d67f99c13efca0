// MD5 against the test suite of RFC 1321 (appendix A.5) and against values
// computed with Python's hashlib for inputs around the padding boundaries.
#include <gtest/gtest.h>

#include <string>

#include "HttpMisc/MD5.h"

namespace {

std::string Hex(const std::array<uint8_t, 16>& digest) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

struct DigestCase {
    std::string input;
    const char* expected;
};

// RFC 1321 appendix A.5.
const DigestCase kRfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// Byte i of the pattern input is (i * 7 + 3) mod 256. Expected values from
//   python3 -c "from hashlib import md5; n=55; print(md5(bytes((i*7+3)&255 for i in
//   range(n))).hexdigest())"
std::string Pattern(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char((i * 7 + 3) & 255);
    return s;
}

const struct {
    size_t length;
    const char* expected;
} kBoundaryCases[] = {
    {55, "52c0e574e1198de5fe3f8f11440dcb1b"},  {56, "46c9907fc908ee68b1e7b8e71286a518"},
    {57, "1c805dd236c35cab25fcb1bc73802c51"},  {63, "a62f6d59e837867693f042f5b8f5a236"},
    {64, "7160b8fb5e9e4023d549c3971fbaeead"},  {65, "70bd662e7aefbda85a0f7244167b7897"},
    {119, "e84905d4214f4d1ca56c2cdcc152b143"}, {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc"},
    {128, "10b2da1a82f16d99a81a7203fe9f02cb"},
};

TEST(MD5, Rfc1321Suite) {
    for (const auto& c : kRfc1321Suite) EXPECT_EQ(MD5Hex(c.input), c.expected) << c.input;
}

TEST(MD5, PaddingBoundaries) {
    for (const auto& c : kBoundaryCases)
        EXPECT_EQ(MD5Hex(Pattern(c.length)), c.expected) << c.length;
}

// Every split of the input into two pieces, and byte-by-byte feeding, give
// the digest of the whole.
TEST(MD5, AnySplitGivesTheSameDigest) {
    std::vector<DigestCase> cases(std::begin(kRfc1321Suite), std::end(kRfc1321Suite));
    for (const auto& c : kBoundaryCases) cases.push_back({Pattern(c.length), c.expected});
    for (const auto& c : cases) {
        for (size_t split = 0; split <= c.input.size(); ++split) {
            TMD5 md5;
            md5.Update(c.input.substr(0, split));
            md5.Update(c.input.substr(split));
            ASSERT_EQ(Hex(md5.Final()), c.expected)
                << "length " << c.input.size() << " split " << split;
        }
        TMD5 bytewise;
        for (char ch : c.input) bytewise.Update(&ch, 1);
        EXPECT_EQ(Hex(bytewise.Final()), c.expected);
    }
}

// One million "a" (python3 -c "from hashlib import md5; print(md5(b'a'*1000000).hexdigest())"),
// fed in one piece and in uneven pieces.
TEST(MD5, OneMillionA) {
    const std::string input(1000000, 'a');
    EXPECT_EQ(MD5Hex(input), "7707d6ae4e027c70eea2a935c2296f21");
    TMD5 md5;
    size_t pos = 0;
    for (size_t piece = 1; pos < input.size(); piece = piece * 3 % 1001 + 1) {
        const size_t take = std::min(piece, input.size() - pos);
        md5.Update(input.data() + pos, take);
        pos += take;
    }
    EXPECT_EQ(Hex(md5.Final()), "7707d6ae4e027c70eea2a935c2296f21");
}

}  // namespace
