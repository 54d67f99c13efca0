// Base64 against the vectors of RFC 4648 section 10 and a round trip of every
// byte value.
#include <gtest/gtest.h>

#include <string>

#include "HttpMisc/Base64.h"

namespace {

const struct {
    const char* plain;
    const char* encoded;
} kRfc4648Vectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    // RFC 2617 section 2's Basic example.
    {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
};

TEST(Base64, Rfc4648Vectors) {
    for (const auto& v : kRfc4648Vectors) {
        EXPECT_EQ(TBase64::Encode(v.plain), v.encoded) << v.plain;
        EXPECT_EQ(TBase64::Decode(v.encoded), v.plain) << v.encoded;
    }
}

TEST(Base64, EveryByteValueRoundTrips) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += char(i);
    const std::string encoded = TBase64::Encode(all);
    // python3 -c "import base64; print(base64.b64encode(bytes(range(256))).decode()[:40])"
    EXPECT_EQ(encoded.substr(0, 40), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd");
    EXPECT_EQ(encoded.size(), 344u);
    EXPECT_EQ(TBase64::Decode(encoded), all);
    for (size_t n = 0; n <= all.size(); ++n) {
        ASSERT_EQ(TBase64::Decode(TBase64::Encode(all.substr(n))), all.substr(n)) << n;
    }
}

// RFC 2045 would break lines at 76 characters; our encoding never does.
TEST(Base64, LongInputStaysOneLine) {
    const std::string encoded = TBase64::Encode(std::string(300, 'x'));
    EXPECT_EQ(encoded.size(), 400u);
    EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
}

TEST(Base64, DecodeSkipsLineBreaks) {
    EXPECT_EQ(TBase64::Decode("Zm9v\r\nYmFy"), "foobar");
}

TEST(Base64, StrictDecodeTakesTheVectorsAndEveryByte) {
    std::string out;
    for (const auto& v : kRfc4648Vectors) {
        ASSERT_TRUE(TBase64::DecodeStrict(v.encoded, out)) << v.encoded;
        EXPECT_EQ(out, v.plain);
    }
    std::string all;
    for (int i = 0; i < 256; ++i) all += char(i);
    ASSERT_TRUE(TBase64::DecodeStrict(TBase64::Encode(all), out));
    EXPECT_EQ(out, all);
}

// What a peer may send that is not Base64 as RFC 4648 writes it.
TEST(Base64, StrictDecodeRefusesAnythingElse) {
    for (const char* text : {"Zm9", "Zm9vY", "Zm9v\r\nYmFy", "Zm 9v", "Zm9v!A==", "Z===", "=Zm9",
                             "Zm=v", "Zm9v=A==", "Zg==Zg==", "Zm9v-_=="}) {
        std::string out = "left";
        EXPECT_FALSE(TBase64::DecodeStrict(text, out)) << text;
    }
}

}  // namespace
