// SHA-256, SHA-512 and SHA-512/256 against the known answers of FIPS 180-4's
// examples (NIST's "abc", the empty message, the two-block 448-bit and the
// 896-bit messages, one million "a"), and against values computed with
// Python's hashlib (OpenSSL) for inputs around the padding boundaries:
//   python3 -c "import hashlib; n=55; print(hashlib.new('sha512_256',
//     bytes((i*7+3)&255 for i in range(n))).hexdigest())"
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HttpMisc/HexText.h"
#include "HttpMisc/SHA256.h"
#include "HttpMisc/SHA512.h"

namespace {

enum class TAlgorithm { SHA256, SHA512, SHA512_256 };

const char* Name(TAlgorithm a) {
    switch (a) {
        case TAlgorithm::SHA256:
            return "SHA-256";
        case TAlgorithm::SHA512:
            return "SHA-512";
        case TAlgorithm::SHA512_256:
            return "SHA-512/256";
    }
    return "?";
}

// The digest of input fed in the given pieces (cut points in order).
std::string Digest(TAlgorithm a, const std::string& input, const std::vector<size_t>& cuts = {}) {
    std::vector<size_t> bounds = cuts;
    bounds.push_back(input.size());
    auto feed = [&](auto& sha) {
        size_t from = 0;
        for (size_t to : bounds) {
            sha.Update(input.data() + from, to - from);
            from = to;
        }
    };
    if (a == TAlgorithm::SHA256) {
        TSHA256 sha;
        feed(sha);
        const auto d = sha.Final();
        return LowerHex(d.data(), d.size());
    }
    TSHA512 sha(a == TAlgorithm::SHA512 ? TSHA512::TVariant::SHA512
                                        : TSHA512::TVariant::SHA512_256);
    feed(sha);
    const auto d = sha.Final();
    return LowerHex(d.data(), a == TAlgorithm::SHA512 ? 64 : 32);
}

const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string k896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopq"
    "rsmnopqrstnopqrstu";

struct KnownAnswer {
    TAlgorithm algorithm;
    const char* label;
    std::string input;
    const char* expected;
};

const KnownAnswer kKnownAnswers[] = {
    {TAlgorithm::SHA256, "abc", "abc",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {TAlgorithm::SHA256, "empty", "",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {TAlgorithm::SHA256, "448 bits, two blocks", k448,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {TAlgorithm::SHA256, "896 bits", k896,
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {TAlgorithm::SHA512_256, "abc", "abc",
     "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
    {TAlgorithm::SHA512_256, "empty", "",
     "c672b8d1ef56ed28ab87c3622c5114069bdd3ad7b8f9737498d0c01ecef0967a"},
    {TAlgorithm::SHA512_256, "448 bits", k448,
     "bde8e1f9f19bb9fd3406c90ec6bc47bd36d8ada9f11880dbc8a22a7078b6a461"},
    {TAlgorithm::SHA512_256, "896 bits, two blocks", k896,
     "3928e184fb8690f840da3988121d31be65cb9d3ef83ee6146feac861e19b563a"},
    {TAlgorithm::SHA512, "abc", "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fee"
     "bb"
     "d454d4423643ce80e2a9ac94fa54ca49f"},
    {TAlgorithm::SHA512, "empty", "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877ee"
     "c2"
     "f63b931bd47417a81a538327af927da3e"},
    {TAlgorithm::SHA512, "896 bits, two blocks", k896,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b54"
     "33"
     "ac7d329eeb6dd26545e96e55b874be909"},
};

class ShaKnownAnswer : public ::testing::TestWithParam<KnownAnswer> {};

// In one piece, split at every byte, and byte by byte.
TEST_P(ShaKnownAnswer, WholeAndEverySplit) {
    const KnownAnswer& c = GetParam();
    EXPECT_EQ(Digest(c.algorithm, c.input), c.expected);
    for (size_t split = 0; split <= c.input.size(); ++split)
        ASSERT_EQ(Digest(c.algorithm, c.input, {split}), c.expected) << "split " << split;
    std::vector<size_t> everyByte;
    for (size_t i = 1; i < c.input.size(); ++i) everyByte.push_back(i);
    EXPECT_EQ(Digest(c.algorithm, c.input, everyByte), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Fips180, ShaKnownAnswer, ::testing::ValuesIn(kKnownAnswers),
                         [](const auto& info) {
                             std::string name =
                                 std::string(Name(info.param.algorithm)) + "_" + info.param.label;
                             for (char& ch : name)
                                 if (!std::isalnum(uint8_t(ch))) ch = '_';
                             return name;
                         });

// One million "a", in one piece and in uneven pieces.
TEST(Sha, OneMillionA) {
    const struct {
        TAlgorithm algorithm;
        const char* expected;
    } cases[] = {
        {TAlgorithm::SHA256, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {TAlgorithm::SHA512_256,
         "9a59a052930187a97038cae692f30708aa6491923ef5194394dc68d56c74fb21"},
        {TAlgorithm::SHA512,
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce"
         "57"
         "7c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    };
    const std::string input(1000000, 'a');
    std::vector<size_t> cuts;
    for (size_t at = 0, piece = 1; at < input.size(); piece = piece * 3 % 1001 + 1) {
        at = std::min(at + piece, input.size());
        if (at < input.size()) cuts.push_back(at);
    }
    for (const auto& c : cases) {
        EXPECT_EQ(Digest(c.algorithm, input), c.expected) << Name(c.algorithm);
        EXPECT_EQ(Digest(c.algorithm, input, cuts), c.expected) << Name(c.algorithm);
    }
}

std::string Pattern(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char((i * 7 + 3) & 255);
    return s;
}

// Lengths where the padding and the length field fall on either side of a
// block end (56 and 64 bytes for SHA-256, 112 and 128 for SHA-512).
TEST(Sha, PaddingBoundaries) {
    const struct {
        size_t length;
        const char* sha256;
        const char* sha512_256;
    } cases[] = {
        {55, "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b",
         "8c12c6a555202a2f24eae9d29d5901bf14d8355b08fdd880b962813c30e2e50e"},
        {56, "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27",
         "d8d15e81e95d2c68bde6c76da58ff17930bcc53926ab3fae45d28c420e4f06cd"},
        {57, "35df609437dcfea3279283ab79fd554e2bf78f8f7ae2de532d8ee300b09e8f73",
         "81fdca7b4ed1f401486482f78b7217040ccd2dbc202dba8e96165bbcd71184ec"},
        {63, "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055",
         "12bbbb739014d2158f881b0d98fe55399980e2f520dcd46fddbb934d6c4b134c"},
        {64, "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241",
         "f6fd50d9eff545c7d1810c1a6d31428de85a3584d974a3830775fd65fe2cb929"},
        {65, "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e",
         "c2e05c6b3e0958dae20472c75f51ee9a85db8cb6793e40446dcda28f27090252"},
        {111, "67d9492e628fd376e0b2efec8ca2b99b123e202cf620deb270728df979b2f73e",
         "32889a63b00e93a91df09b4292875c8e9ea2d30e482b2f5ab713396275e9378b"},
        {112, "96b928cff8528dbb99602c709a65b846cb6467acb8b722f0d758e4dc27bfc508",
         "468a00c6f938065156bfddf56b22592f569052587264673bc893e92cd1953953"},
        {113, "cded73eed7df41eecd1ead825a38ca8763a9e910d5181c8ad8f201cc8ff2cbe4",
         "0a4f8ecb061610ba8fa2bf8ad1e8928dd76c18d1bfde92d2a9ce469e4d5cc973"},
        {127, "a8d23e75d936f303d248888d9b165ee543f4cbafcad3c9dd2a79bd84faa11d07",
         "b7c1bcb3d1d523364187e023ee03210674ee05a8fd54d40aad07ecf6bdfe4c8c"},
        {128, "d2742f1f4ac6bb7ca2b239ee18402ba8b3f9f8e652d2a72973c2b9ba11c08cf6",
         "5e14bd0208397b56f5f1b3afb8e48bfcce3c7312684a46bbe9b210503680e547"},
        {129, "307f8fc2c1622b92762e818d39a185d4d667ad49a4b07ceae1f4afa008a93ec4",
         "6c92b5cdba34ee8137d902ba15d4f6246bb2a07c0fef5a0fa536bc8d8db0390f"},
    };
    for (const auto& c : cases) {
        const std::string input = Pattern(c.length);
        EXPECT_EQ(SHA256Hex(input), c.sha256) << c.length;
        EXPECT_EQ(SHA512_256Hex(input), c.sha512_256) << c.length;
        for (size_t split = 0; split <= input.size(); ++split) {
            ASSERT_EQ(Digest(TAlgorithm::SHA256, input, {split}), c.sha256) << split;
            ASSERT_EQ(Digest(TAlgorithm::SHA512_256, input, {split}), c.sha512_256) << split;
        }
    }
}

// The one-call forms give what the incremental ones give.
TEST(Sha, HexFormsMatchTheIncrementalOnes) {
    for (const KnownAnswer& c : kKnownAnswers) {
        switch (c.algorithm) {
            case TAlgorithm::SHA256:
                EXPECT_EQ(SHA256Hex(c.input), c.expected) << c.label;
                break;
            case TAlgorithm::SHA512:
                EXPECT_EQ(SHA512Hex(c.input), c.expected) << c.label;
                break;
            case TAlgorithm::SHA512_256:
                EXPECT_EQ(SHA512_256Hex(c.input), c.expected) << c.label;
                break;
        }
    }
}

}  // namespace
