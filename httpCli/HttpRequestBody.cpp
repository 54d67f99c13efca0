// THTTPClient: a request body that the owner hands over piece by piece while
// the request goes out, chunked (RFC 9112 section 7.1) or of a length named
// ahead, so that a large body is never held whole on this side.
#include <cstdio>
#include <limits>

#include "httpCli/HttpCli.h"

void THTTPClient::PrepareStreamedBody() {
    BodySource_ = StreamedBody;
    StreamedBody = TBodySource::Whole;
    BodyGiven_ = 0;
    BodyEnded_ = false;
    BodyWaiting_.clear();
    BodyWaitingBytes_ = 0;
    if (BodySource_ == TBodySource::Length) {
        if (StreamedBodyLength > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
            BodySource_ = TBodySource::Whole;
            throw EZError("Request body too large");
        }
        RequestHeaders.ContentLength = static_cast<int32_t>(StreamedBodyLength);
        // A body of length 0 is complete as it stands.
        if (StreamedBodyLength == 0) BodyEnded_ = true;
    } else if (BodySource_ == TBodySource::Chunked && VersionIndex == 0) {
        // An HTTP/1.0 request (through a proxy) cannot carry chunks.
        BodySource_ = TBodySource::Whole;
        throw EZError("A chunked request body needs HTTP/1.1");
    }
}

void THTTPClient::QueueBodyText(std::string&& text) {
    if (Phase == THttpPhase::SendingHead) {
        BodyWaitingBytes_ += text.size();
        BodyWaiting_.push_back(std::move(text));
        return;
    }
    struct TAdding {
        bool& Flag;
        ~TAdding() { Flag = false; }
    } adding{AddingBody_ = true};
    SendText(std::move(text));
}

void THTTPClient::AddBodyPiece(std::string&& piece) {
    if (!ExchangeActive_ || !BodyStreamed() || BodyEnded_ || piece.empty()) return;
    if (Phase != THttpPhase::SendingHead && Phase != THttpPhase::SendingBody) return;
    if (BodySource_ == TBodySource::Length && BodyGiven_ + piece.size() > StreamedBodyLength) {
        throw EZError("Request body longer than its length");
    }
    BodyGiven_ += piece.size();
    // The owner's piece is handed on as its own text, uncopied.
    const uint64_t serial = Serial_;
    if (BodySource_ == TBodySource::Chunked) {
        char sizeLine[24];
        std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", piece.size());
        QueueBodyText(sizeLine);
        if (Serial_ != serial || !ExchangeActive_) return;
        QueueBodyText(std::move(piece));
        if (Serial_ != serial || !ExchangeActive_) return;
        QueueBodyText("\r\n");
    } else {
        QueueBodyText(std::move(piece));
    }
    Touch();
}

void THTTPClient::EndBody() {
    if (!ExchangeActive_ || !BodyStreamed() || BodyEnded_) return;
    if (Phase != THttpPhase::SendingHead && Phase != THttpPhase::SendingBody) return;
    if (BodySource_ == TBodySource::Length && BodyGiven_ != StreamedBodyLength) {
        throw EZError("Request body shorter than its length");
    }
    BodyEnded_ = true;
    Touch();
    if (BodySource_ == TBodySource::Chunked) {
        QueueBodyText("0\r\n\r\n");
    } else if (Phase == THttpPhase::SendingBody) {
        BodySent();
    }
}

void THTTPClient::SendWaitingBody() {
    Phase = THttpPhase::SendingBody;
    const uint64_t serial = Serial_;
    while (!BodyWaiting_.empty()) {
        std::string text = std::move(BodyWaiting_.front());
        BodyWaiting_.pop_front();
        BodyWaitingBytes_ -= text.size();
        QueueBodyText(std::move(text));
        if (Serial_ != serial || !ExchangeActive_ || Handle == plat::kInvalidSocket) return;
    }
    BodySent();
}

void THTTPClient::BodySent() {
    if (SendMode != 0 || !BodyWaiting_.empty() || Phase != THttpPhase::SendingBody) return;
    if (BodyEnded_) {
        // The server's time to answer starts now, not with the request.
        WindowStart_ = plat::TickCount();
        WindowOctets_ = 0;
        StartReading();
        return;
    }
    if (AddingBody_ || !OnBodyRoom) return;
    THttpNotifyEvent event = OnBodyRoom;
    event(this);
}
