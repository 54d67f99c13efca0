// A recorder of the HTTP client's reports to its owner, its data pieces and
// its reads, for the tests against the scripted peer of the test kit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "httpCli/HttpCli.h"

namespace httptest {

// One report of the client to its owner.
struct TReport {
    uint8_t Reason = 0;
    THttpReport Kind = THttpReport::None;
    int32_t Status = 0;
    std::string Body;
};

// Records the client's reports and data pieces, and counts its reads (the
// scripted peer's ReadsSeen).
struct TRecorder {
    explicit TRecorder(THTTPClient& client);
    std::vector<TReport> Reports;
    std::vector<std::string> Pieces;
    int Reads = 0;
    std::string Data() const;  // the pieces joined
    bool Completed() const;    // a reason-1 report has come
    size_t Count(uint8_t reason) const;
};

}  // namespace httptest
