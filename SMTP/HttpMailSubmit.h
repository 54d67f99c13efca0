// THttpMailSubmit: the web-mail side of one SMTP session. It owns the
// session's HTTP client and logs in as the POP3 side does (the gateway
// PROPFIND with the AUTH credentials, over the same proxy, TLS and redirect
// handling), reads the send gateway (hm:sendmsg) from that answer, and posts
// each message there as message/rfc821: the envelope lines, an empty line,
// then the message as the client sent it.
//
// The message is gathered in one text, bounded by the session's size limit,
// and handed to the client whole when it is complete.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SMTP/SubmitHandOff.h"
#include "ZSocket/ZSocket.h"
#include "httpCli/HttpCli.h"

class THttpMailSubmit : public TSubmitHandOffs {
  public:
    explicit THttpMailSubmit(TSubmitCompletions& owner);
    ~THttpMailSubmit() override;
    THttpMailSubmit(const THttpMailSubmit&) = delete;
    THttpMailSubmit& operator=(const THttpMailSubmit&) = delete;

    void BeginLogin(const std::string& userName, const std::string& password) override;
    bool HasSendGateway() const override { return !SendMsgUrl.empty(); }
    void BeginMessage(const std::string& sender,
                      const std::vector<std::string>& recipients) override;
    void AddMessageData(std::string& piece) override;
    void EndMessage() override;
    void AbandonMessage() override;
    void CheckTimeout() override;

  private:
    enum class TOperation : uint8_t { None, Login, Post };
    void HttpFinished(uint8_t reason);
    void LoginAnswered();
    void PostAnswered();
    void Fail();
    // Starts a request; false (after the failure has been dealt with) when
    // it could not start.
    bool Start(uint8_t method, const std::string& url, const std::string& body);

    TSubmitCompletions& Owner;
    std::unique_ptr<THTTPClient> HttpClient;
    TOperation Operation = TOperation::None;
    std::string LoginUser;  // for failure lines; never the password
    std::string SendMsgUrl;
    // The credentials went over TLS: nothing goes over plain http after.
    bool SecureOnly = false;
    // The post body being gathered: envelope, then the message.
    std::string PostBody;
};
