// THttpMailSubmit: the web-mail side of one SMTP session. It owns the
// session's HTTP client and logs in as the POP3 side does (the gateway
// PROPFIND with the AUTH credentials, over the same proxy, TLS and redirect
// handling), reads the send gateway (hm:sendmsg) from that answer, and posts
// each message there as message/rfc821: the envelope lines, an empty line,
// then the message as the client sent it.
//
// A service that takes chunked request bodies (it answered the log-in in
// HTTP/1.1, without a proxy that speaks HTTP/1.0 between) gets the post as
// it arrives: the request starts when DATA does and each piece goes on as a
// chunk, with back-pressure on the client while the service's connection is
// full; the last chunk goes only with the end line, so a message left
// unfinished is never stored. Otherwise the message is gathered in one text
// (bounded by the session's size limit) and posted with its length, handed
// to the client without a copy.
//
// Neither way can be sent a second time, so a challenge to the post itself
// would fail the message. A service that answers with Digest may call the
// nonce stale at any time (the answer of a long-idle session): before each
// post such a session first repeats the log-in PROPFIND, which the HTTP
// client retries on a stale nonce by itself, and the post follows at once
// with the fresh one. The mail client waits meanwhile (no data is taken).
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
    bool CanTakeData() const override;
    void CheckTimeout() override;

    // While this much of a streamed post waits to go out, the session takes
    // no more of the message.
    static constexpr size_t kMaxPostBacklogBytes = 256 * 1024;

  private:
    enum class TOperation : uint8_t { None, Login, Refresh, Post };
    // Where the message of the transaction stands.
    enum class TMessage : uint8_t {
        None,        // no message, or it was abandoned
        Refreshing,  // the log-in is repeated first; the post waits for it
        Streaming,   // its post is under way and takes its pieces
        Gathering,   // held here until the end, then posted with its length
        Failed,      // its post failed before the end: refused at the end
        Ended,       // complete, the service's answer awaited
    };
    void StartStreamedPost(std::string&& envelope);
    // True (and the log-in PROPFIND under way) when the service's Digest
    // nonce is renewed before the post.
    bool RefreshFirst();
    void RefreshAnswered();
    // How the post goes once the nonce is fresh: streamed, or gathered.
    bool RefreshForGathered = false;
    bool StartingRefresh = false;
    bool StartingPost = false;
    void PostGathered();
    // Headers of the post, for both ways of sending it.
    void SetPostHeaders();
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
    // The service takes chunked request bodies (learned at the log-in; a 411
    // to a chunked post turns it off for the session).
    bool ChunkedPosts = false;
    TMessage Message = TMessage::None;
    // Why the post failed while the message was still arriving.
    std::string PostFailure;
    // The post body being gathered: envelope, then the message.
    std::string PostBody;
};
