// What registry keys on every system share: read-only keys in memory and
// names compared without regard to case.
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using plat::RegType;

TEST(RegistryMemoryKey, HoldsItsValuesReadOnly) {
    auto key = plat::OpenMemoryKey(
        {{"Name", RegType::String, "text", 0}, {"Number", RegType::DWord, "", 7}});
    ASSERT_NE(key, nullptr);
    std::string text;
    uint32_t number = 0;
    EXPECT_TRUE(key->ReadString("name", text));
    EXPECT_EQ(text, "text");
    EXPECT_TRUE(key->ReadDWord("NUMBER", number));
    EXPECT_EQ(number, 7u);
    EXPECT_FALSE(key->WriteString("Name", "other"));
    EXPECT_FALSE(key->WriteDWord("New", 1));
    EXPECT_FALSE(key->DeleteValue("Name"));    // still there
    EXPECT_TRUE(key->DeleteValue("Missing"));  // never was
    EXPECT_TRUE(key->ReadString("Name", text));
    EXPECT_EQ(text, "text");
}

TEST(RegistryNames, CompareWithoutRegardToCase) {
    EXPECT_TRUE(plat::SameRegistryName("Software\\A\\b", "SOFTWARE\\a\\B"));
    EXPECT_TRUE(plat::SameRegistryName("", ""));
    EXPECT_FALSE(plat::SameRegistryName("Software\\A", "Software\\A\\"));
    EXPECT_FALSE(plat::SameRegistryName("ProxyServer", "ProxyServe"));
}

}  // namespace
