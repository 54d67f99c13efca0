/*
 * Takes over three client callbacks to log finishes and data pieces in arrival order, which the
 * queries then scan.
 */
#include "tests/httpcli/client_recorder.h"

namespace httptest {

TRecorder::TRecorder(THTTPClient& client) {
    // The callbacks keep this recorder's address, so it must not move or die while the client can
    // call them.
    client.OnFinish = [this, &client](TZSocket*, uint8_t reason) {
        Reports.push_back({reason, client.LastReport, client.StatusCode, client.Body.Text});
    };
    client.OnData = [this](THTTPClient*, const std::string& piece) { Pieces.push_back(piece); };
    client.OnRead = [this](TZSocket*, int32_t) { ++Reads; };
}

std::string TRecorder::Data() const {
    std::string all;
    for (const std::string& p : Pieces) all += p;
    return all;
}

bool TRecorder::Completed() const {
    // Stays true even if a later report has another reason.
    return Count(kReasonCompleted) > 0;
}

size_t TRecorder::Count(uint8_t reason) const {
    size_t n = 0;
    for (const TReport& r : Reports) n += r.Reason == reason ? 1 : 0;
    return n;
}

}  // namespace httptest
