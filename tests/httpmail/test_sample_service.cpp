// Real sessions against the sample HTTPMail service (tools/sample_mailbox,
// Digest authentication, keep-alive, chunked and broken bodies, refused
// moves), on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "ZSocket/ZSocket.h"
#include "tests/common/System.h"
#include "tests/httpmail/HttpMailHarness.h"

using namespace mailtest;

namespace {

std::string Ask(TBridge& bridge, const std::string& command) {
    EXPECT_TRUE(bridge.Client.Send(command + "\r\n"));
    return bridge.Client.ReadUntil("\r\n");
}

const std::string kFirst = "From: a@example.org\r\nSubject: first\r\n\r\nHello.\r\n.dot line\r\n";
const std::string kSecond = "From: b@example.org\nSubject: second\n\nLF only\n";

std::vector<std::pair<std::string, std::string>> TwoMessages() {
    return {{"1-first.eml", kFirst}, {"2-second.eml", kSecond}};
}

}  // namespace

TEST(SampleService, LogInListRetrieveTopAndDelete) {
    TWatchdog watchdog;
    TSampleService service(TwoMessages());
    ASSERT_TRUE(service.Started());
    UseSettings(service.GatewayUrl());
    {
        TBridge bridge;
        ASSERT_TRUE(bridge.LogIn("alice", "secret"));
        EXPECT_EQ(Ask(bridge, "STAT"),
                  "+OK 2 " + std::to_string(kFirst.size() + kSecond.size()) + "\r\n");
        EXPECT_EQ(Ask(bridge, "RETR 1"), "+OK " + std::to_string(kFirst.size()) + " octets\r\n");
        EXPECT_EQ(bridge.Client.ReadUntil("\r\n.\r\n"),
                  "From: a@example.org\r\nSubject: first\r\n\r\nHello.\r\n..dot line\r\n.\r\n");
        EXPECT_EQ(Ask(bridge, "TOP 2 0"), "+OK\r\n");
        EXPECT_EQ(bridge.Client.ReadUntil("\r\n.\r\n"),
                  "From: b@example.org\r\nSubject: second\r\n\r\n.\r\n");
        EXPECT_EQ(Ask(bridge, "DELE 1"), "+OK message 1 deleted\r\n");
        EXPECT_EQ(Ask(bridge, "QUIT"), "+OK POP3 server signing off\r\n");
        std::string rest;
        EXPECT_TRUE(bridge.Client.ReadUntilClosed(rest));
        EXPECT_TRUE(bridge.WaitEnded());
    }
    EXPECT_TRUE(std::filesystem::exists(service.Mailbox() / "deleteditems" / "1-first.eml"));
    EXPECT_FALSE(std::filesystem::exists(service.Mailbox() / "inbox" / "1-first.eml"));
    EXPECT_TRUE(std::filesystem::exists(service.Mailbox() / "inbox" / "2-second.eml"));
}

TEST(SampleService, WrongPassword) {
    TWatchdog watchdog;
    TSampleService service(TwoMessages());
    ASSERT_TRUE(service.Started());
    UseSettings(service.GatewayUrl());
    TBridge bridge;
    ASSERT_EQ(bridge.Client.ReadUntil("\r\n"), "+OK Vazivod Ovida POP3 Service Ready\r\n");
    EXPECT_EQ(Ask(bridge, "USER bob"), "+OK Password need for bob\r\n");
    EXPECT_EQ(Ask(bridge, "PASS nope"),
              "-ERR User log in failed (maybe user bob not exists or password incorrect)\r\n");
    std::string rest;
    EXPECT_TRUE(bridge.Client.ReadUntilClosed(rest));
    EXPECT_EQ(rest, "");
}

TEST(SampleService, ChunkedAndRedirectedGateway) {
    TWatchdog watchdog;
    TSampleService service(TwoMessages(), {"--chunked", "--redirect"});
    ASSERT_TRUE(service.Started());
    UseSettings(service.GatewayUrl());
    TBridge bridge;
    ASSERT_TRUE(bridge.LogIn("alice", "secret"));
    EXPECT_EQ(Ask(bridge, "RETR 2"), "+OK " + std::to_string(kSecond.size()) + " octets\r\n");
    EXPECT_EQ(bridge.Client.ReadUntil("\r\n.\r\n"),
              "From: b@example.org\r\nSubject: second\r\n\r\nLF only\r\n.\r\n");
}

TEST(SampleService, RefusedMove) {
    TWatchdog watchdog;
    TSampleService service(TwoMessages(), {"--refuse-move"});
    ASSERT_TRUE(service.Started());
    UseSettings(service.GatewayUrl());
    {
        TBridge bridge;
        ASSERT_TRUE(bridge.LogIn("alice", "secret"));
        EXPECT_EQ(Ask(bridge, "DELE 1"), "+OK message 1 deleted\r\n");
        EXPECT_EQ(Ask(bridge, "DELE 2"), "+OK message 2 deleted\r\n");
        EXPECT_EQ(Ask(bridge, "QUIT"), "-ERR some deleted messages not removed\r\n");
        std::string rest;
        EXPECT_TRUE(bridge.Client.ReadUntilClosed(rest));
    }
    EXPECT_TRUE(std::filesystem::exists(service.Mailbox() / "inbox" / "1-first.eml"));
    EXPECT_TRUE(std::filesystem::exists(service.Mailbox() / "inbox" / "2-second.eml"));
    int moves = 0;
    for (const std::string& line : service.LogLines())
        if (line.rfind("MOVE ", 0) == 0) ++moves;
    EXPECT_EQ(moves, 2);
}

TEST(SampleService, BrokenBodyCloses) {
    TWatchdog watchdog;
    TSampleService service(TwoMessages(), {"--break-body"});
    ASSERT_TRUE(service.Started());
    UseSettings(service.GatewayUrl());
    TBridge bridge;
    ASSERT_TRUE(bridge.LogIn("alice", "secret"));
    ASSERT_TRUE(bridge.Client.Send("RETR 1\r\n"));
    std::string rest;
    EXPECT_TRUE(bridge.Client.ReadUntilClosed(rest)) << "the session did not close the connection";
    // The reply, part of the message, and no terminator.
    const std::string reply = "+OK " + std::to_string(kFirst.size()) + " octets\r\n";
    EXPECT_EQ(rest.substr(0, reply.size()), reply) << testing::PrintToString(rest);
    EXPECT_LT(rest.size(), reply.size() + kFirst.size());
    EXPECT_EQ(rest.find("\r\n.\r\n"), std::string::npos);
    EXPECT_TRUE(bridge.WaitEnded());
}

// A listing that holds the inbox's own entry and a sub-folder, as WebDAV
// servers answer: only the messages are offered, and QUIT moves nothing but
// the deleted one.
TEST(SampleService, FolderEntriesOfTheListingAreNoMessages) {
    TWatchdog watchdog;
    TSampleService service(TwoMessages(), {"--list-folders"});
    ASSERT_TRUE(service.Started());
    UseSettings(service.GatewayUrl());
    {
        TBridge bridge;
        ASSERT_TRUE(bridge.LogIn("alice", "secret"));
        EXPECT_EQ(Ask(bridge, "STAT"),
                  "+OK 2 " + std::to_string(kFirst.size() + kSecond.size()) + "\r\n");
        ASSERT_TRUE(bridge.Client.Send("UIDL\r\n"));
        EXPECT_EQ(bridge.Client.ReadUntil("\r\n.\r\n"),
                  "+OK\r\n1 1-first.eml\r\n2 2-second.eml\r\n.\r\n");
        EXPECT_EQ(Ask(bridge, "DELE 1"), "+OK message 1 deleted\r\n");
        EXPECT_EQ(Ask(bridge, "QUIT"), "+OK POP3 server signing off\r\n");
        std::string rest;
        EXPECT_TRUE(bridge.Client.ReadUntilClosed(rest));
        EXPECT_TRUE(bridge.WaitEnded());
    }
    auto names = [&](const char* folder) {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(service.Mailbox() / folder))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    };
    EXPECT_EQ(names("inbox"), std::vector<std::string>{"2-second.eml"});
    EXPECT_EQ(names("deleteditems"), std::vector<std::string>{"1-first.eml"});
    std::vector<std::string> moves;
    for (const std::string& line : service.LogLines())
        if (line.rfind("MOVE ", 0) == 0) moves.push_back(line.substr(0, line.find(' ', 5)));
    EXPECT_EQ(moves, std::vector<std::string>{"MOVE /folders/alice/inbox/1-first.eml"});
}

// The sample service on ::1 alone, named by its bracketed address and by a
// name that resolves there: the Digest log-in, a message fetched whole, and
// a deletion whose MOVE names the deleted-items folder by the links the
// service built from the "Host: " line, brackets and all.
TEST(SampleService, OnIPv6ByAddressAndByName) {
    if (!testutil::HasIPv6Loopback()) GTEST_SKIP() << testutil::kNoIPv6Loopback;
    TWatchdog watchdog;
    plat::SetHostsOverride("::1 mail6.invalid\n");
    for (const char* host : {"[::1]", "mail6.invalid"}) {
        SCOPED_TRACE(host);
        TSampleService service(TwoMessages(), {"--host", "::1"});
        ASSERT_TRUE(service.Started());
        const std::string origin =
            std::string("http://") + host + ":" + std::to_string(service.Port);
        UseSettings(origin + "/svcs/hotmail/httpmail.asp");
        {
            TBridge bridge;
            ASSERT_TRUE(bridge.LogIn("alice", "secret"));
            EXPECT_EQ(Ask(bridge, "RETR 2"),
                      "+OK " + std::to_string(kSecond.size()) + " octets\r\n");
            EXPECT_EQ(bridge.Client.ReadUntil("\r\n.\r\n"),
                      "From: b@example.org\r\nSubject: second\r\n\r\nLF only\r\n.\r\n");
            EXPECT_EQ(Ask(bridge, "DELE 1"), "+OK message 1 deleted\r\n");
            EXPECT_EQ(Ask(bridge, "QUIT"), "+OK POP3 server signing off\r\n");
            std::string rest;
            EXPECT_TRUE(bridge.Client.ReadUntilClosed(rest));
            EXPECT_TRUE(bridge.WaitEnded());
        }
        EXPECT_TRUE(std::filesystem::exists(service.Mailbox() / "deleteditems" / "1-first.eml"));
        EXPECT_FALSE(std::filesystem::exists(service.Mailbox() / "inbox" / "1-first.eml"));
        EXPECT_TRUE(std::filesystem::exists(service.Mailbox() / "inbox" / "2-second.eml"));
        // The log-in went through Digest (the service logs its user), and the
        // MOVE's Destination carries the host as the URL wrote it.
        const std::vector<std::string> log = service.LogLines();
        const auto digestUser = std::count_if(log.begin(), log.end(), [](const std::string& line) {
            return line.rfind("PROPFIND ", 0) == 0 && line.find(" user=alice") != std::string::npos;
        });
        EXPECT_GE(digestUser, 3);
        const auto move = std::find_if(log.begin(), log.end(), [](const std::string& line) {
            return line.rfind("MOVE ", 0) == 0;
        });
        ASSERT_NE(move, log.end());
        EXPECT_NE(move->find(" 201 "), std::string::npos) << *move;
        EXPECT_NE(move->find(" dest=" + origin + "/"), std::string::npos) << *move;
    }
    plat::SetHostsOverride("");
}
