// THeaderInfo: defaults, request lines, and reading a response head.
#include <gtest/gtest.h>

#include "ZSocket/ZSocket.h"
#include "httpCli/HeaderInfo.h"

namespace {

TIdHeaderList ListOf(std::initializer_list<const char*> lines) {
    TIdHeaderList list;
    for (const char* line : lines) list.Add(line);
    return list;
}

TEST(HeaderInfo, FreshRecordWritesExactlyTwoLines) {
    THeaderInfo info;
    TIdHeaderList list = ListOf({"stale"});
    info.WriteHeaders(list);
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{
                                "Accept: text/html, */*",
                                "User-Agent: Outlook Express/5.0 (MSIE 5.0; Windows 98; DigExt)"}));
}

TEST(HeaderInfo, WriteHeadersOrder) {
    THeaderInfo info;
    info.AcceptCharSet = "cs";
    info.AcceptEncoding = "enc";
    info.AcceptLanguage = "lang";
    info.From = "f@x";
    info.Referer = "ref";
    info.Connection = "Keep-Alive";
    info.ContentVersion = "cv";
    info.ContentEncoding = "ce";
    info.ContentLanguage = "cl";
    info.ContentType = "text/xml";
    info.ContentLength = 12;
    info.ContentRangeStart = 5;
    info.ExtraHeaders.Add("X-Extra: 1");
    info.Username = "never";
    info.ProxyPassword = "never";
    TIdHeaderList list;
    info.WriteHeaders(list);
    EXPECT_EQ(list.Lines(),
              (std::vector<std::string>{
                  "Accept: text/html, */*", "Accept-Charset: cs", "Accept-Encoding: enc",
                  "Accept-Language: lang", "From: f@x", "Referer: ref",
                  "User-Agent: Outlook Express/5.0 (MSIE 5.0; Windows 98; DigExt)",
                  "Connection: Keep-Alive", "Content-Version: cv", "Content-Encoding: ce",
                  "Content-Language: cl", "Content-Type: text/xml", "Content-Length: 12",
                  "Range: bytes=5-", "X-Extra: 1"}));
}

struct TRangeCase {
    uint32_t Start, End;
    const char* Expected;  // null: no Range line
};

TEST(HeaderInfo, RangeForms) {
    const TRangeCase cases[] = {
        {0, 100, "Range: bytes=0-100"},
        {500, 0, "Range: bytes=500-"},
        {0, 0, nullptr},
        {4000000000u, 4294967295u, "Range: bytes=4000000000-4294967295"},
    };
    for (const TRangeCase& c : cases) {
        THeaderInfo info;
        info.ContentRangeStart = c.Start;
        info.ContentRangeEnd = c.End;
        TIdHeaderList list;
        info.WriteHeaders(list);
        const int i = list.IndexOfHeader("Range");
        if (c.Expected == nullptr) {
            EXPECT_EQ(i, -1);
        } else {
            ASSERT_GE(i, 0) << c.Expected;
            EXPECT_EQ(list[i], c.Expected);
        }
    }
}

TEST(HeaderInfo, ResetToDefaultsKeepsTheListedFields) {
    THeaderInfo info;
    info.Accept = "x";
    info.UserAgent = "y";
    info.AcceptEncoding = "keep1";
    info.AcceptLanguage = "keep2";
    info.From = "keep3";
    info.Referer = "keep4";
    info.Username = "keep5";
    info.Password = "keep6";
    info.ProxyServer = "p";
    info.ProxyPort = 8080;
    info.ContentLength = 3;
    info.ContentRangeEnd = 9;
    info.Location = "l";
    info.ExtraHeaders.Add("X: 1");
    info.ResetToDefaults();
    EXPECT_EQ(info.Accept, "text/html, */*");
    EXPECT_EQ(info.UserAgent, "Outlook Express/5.0 (MSIE 5.0; Windows 98; DigExt)");
    EXPECT_EQ(info.AcceptEncoding, "keep1");
    EXPECT_EQ(info.AcceptLanguage, "keep2");
    EXPECT_EQ(info.From, "keep3");
    EXPECT_EQ(info.Referer, "keep4");
    EXPECT_EQ(info.Username, "keep5");
    EXPECT_EQ(info.Password, "keep6");
    EXPECT_EQ(info.ProxyServer, "");
    EXPECT_EQ(info.ProxyPort, 0);
    EXPECT_EQ(info.ContentLength, 0);
    EXPECT_EQ(info.ContentRangeEnd, 0u);
    EXPECT_EQ(info.Location, "");
    EXPECT_EQ(info.ExtraHeaders.Count(), 0);
}

TEST(HeaderInfo, ReadHeadersTakesKnownLinesAndLeavesTheRest) {
    THeaderInfo info;
    TIdHeaderList list = ListOf({"WWW-Authenticate: Digest realm=\"a\"", "content-length: 12",
                                 "X-Other: 1", "Location: /next", "WWW-Authenticate: Basic",
                                 "Content-Type: text/xml;", " charset=utf-8", "Date: Mon",
                                 "Transfer-Encoding: chunked", "Proxy-Authenticate: Basic"});
    info.ReadHeaders(list);
    EXPECT_EQ(info.WWWAuthenticate, "Digest realm=\"a\"");
    EXPECT_EQ(info.ContentLength, 12);
    EXPECT_EQ(info.Location, "/next");
    EXPECT_EQ(info.ContentType, "text/xml; charset=utf-8");
    EXPECT_EQ(info.Date, "Mon");
    EXPECT_EQ(info.ProxyAuthenticate, "Basic");
    EXPECT_EQ(info.Server, "");
    EXPECT_EQ(info.ExtraHeaders.Lines(),
              (std::vector<std::string>{"X-Other: 1", "WWW-Authenticate: Basic",
                                        "Transfer-Encoding: chunked"}));
    EXPECT_EQ(list.Lines(), info.ExtraHeaders.Lines());
}

TEST(HeaderInfo, ContentLengthValues) {
    const std::pair<const char*, int32_t> cases[] = {
        {"12", 12},
        {"0", 0},
        {"abc", 0},
        {"", 0},
        {"-5", 0},
        {"12x", 0},
        {"2147483647", 2147483647},
        {"2147483648", 0},
        {"99999999999999999999", 0},
    };
    for (const auto& [text, expected] : cases) {
        THeaderInfo info;
        info.ContentLength = 77;
        TIdHeaderList list;
        list.Add(std::string("Content-Length: ") + text);
        info.ReadHeaders(list);
        EXPECT_EQ(info.ContentLength, expected) << text;
    }
}

struct TContentRangeCase {
    const char* Value;
    bool Raises;
    uint32_t Start, End;
};

TEST(HeaderInfo, ContentRangeConversion) {
    const TContentRangeCase cases[] = {
        {"bytes 0-99/1000", false, 0, 99},
        {"bytes 100-199", false, 100, 199},
        {"bytes 5-4294967295/*", false, 5, 4294967295u},
        {"bytes */1000", true, 0, 0},
        {"0-99/1000", true, 0, 0},  // no space: no unit to drop
        {"bytes 1-x/10", true, 0, 0},
        {"bytes 10", true, 0, 0},
        {"bytes -5/10", true, 0, 0},
        {"bytes 0-4294967296", true, 0, 0},
    };
    for (const TContentRangeCase& c : cases) {
        THeaderInfo info;
        info.ContentRangeStart = 7;
        info.ContentRangeEnd = 8;
        TIdHeaderList list;
        list.Add(std::string("Content-Range: ") + c.Value);
        if (c.Raises) {
            EXPECT_THROW(info.ReadHeaders(list), EZError) << c.Value;
        } else {
            info.ReadHeaders(list);
            EXPECT_EQ(info.ContentRangeStart, c.Start) << c.Value;
            EXPECT_EQ(info.ContentRangeEnd, c.End) << c.Value;
        }
    }
}

TEST(HeaderInfo, ConversionErrorNamesTheText) {
    THeaderInfo info;
    TIdHeaderList list = ListOf({"Content-Range: bytes */1000"});
    try {
        info.ReadHeaders(list);
        FAIL() << "no error";
    } catch (const EZError& e) {
        EXPECT_STREQ(e.what(), "'*/1000' is not a valid integer value");
    }
}

TEST(HeaderInfo, NoContentRangeKeepsEarlierValues) {
    THeaderInfo info;
    info.ContentRangeStart = 3;
    info.ContentRangeEnd = 4;
    TIdHeaderList list = ListOf({"Server: s"});
    info.ReadHeaders(list);
    EXPECT_EQ(info.ContentRangeStart, 3u);
    EXPECT_EQ(info.ContentRangeEnd, 4u);
    EXPECT_EQ(info.Server, "s");
}

}  // namespace
