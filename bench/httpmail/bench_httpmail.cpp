// Figures for the HTTPMail side: the scan of an inbox listing (10,000
// messages by default) into the maildrop, against the scan that deletes each
// element from the front of the text; and the relay of a 100 MB message, in
// the pieces a socket read gives, through the dot-stuffing relay.
#include <benchmark/benchmark.h>

#include <string>

#include "POP3SO/HttpMailRelay.h"
#include "POP3SO/HttpMailText.h"
#include "POP3SO/Maildrop.h"

using namespace httpmail;

namespace {

// A listing shaped like the service's: one multistatus with a response
// element per message.
std::string MakeListing(int messages) {
    std::string text =
        "<?xml version=\"1.0\"?>\r\n<D:multistatus xmlns:D=\"DAV:\" "
        "xmlns:hm=\"urn:schemas:httpmail:\" xmlns:m=\"urn:schemas:mailheader:\">";
    for (int i = 0; i < messages; ++i) {
        const std::string n = std::to_string(i);
        text += "<D:response><D:href>http://mail.example/folders/u/inbox/MSG" + n +
                ".eml</D:href><D:propstat><D:prop><D:isfolder>0</D:isfolder><hm:read>" +
                std::to_string(i % 2) +
                "</hm:read><m:hasattachment>0</m:hasattachment><m:to>u@example</m:to>"
                "<m:from>Sender " +
                n + " &lt;s" + n + "@example&gt;</m:from><m:subject>Subject of message " + n +
                "</m:subject><m:date>2026-12-18T10:00:00</m:date><D:getcontentlength>" +
                std::to_string(1000 + i) +
                "</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status>"
                "</D:propstat></D:response>";
    }
    return text + "</D:multistatus>";
}

void BM_ListingScan(benchmark::State& state) {
    const std::string listing = MakeListing(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Maildrop drop;
        FillMaildrop(listing, false, drop);
        benchmark::DoNotOptimize(drop.EntryCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(listing.size()));
    state.counters["messages"] = static_cast<double>(state.range(0));
    state.counters["listing_MB"] = static_cast<double>(listing.size()) / 1e6;
}
BENCHMARK(BM_ListingScan)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// For comparison: ExtractTag with remove on the whole text per element, the
// form that is quadratic in the listing's size.
void BM_ListingScanByErasing(benchmark::State& state) {
    const std::string listing = MakeListing(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string text = listing;
        int count = 0;
        while (!ExtractTag(text, "D:response", true).empty()) ++count;
        benchmark::DoNotOptimize(count);
    }
    state.counters["messages"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ListingScanByErasing)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A 100 MB message of 78-octet lines, every tenth starting with ".", relayed
// in pieces of the given size.
void BM_Relay100MB(benchmark::State& state) {
    const size_t pieceSize = static_cast<size_t>(state.range(0));
    std::string piece;
    for (int line = 0; piece.size() < pieceSize; ++line)
        piece += (line % 10 == 0 ? "." : "x") + std::string(75, 'y') + "\r\n";
    piece.resize(pieceSize);
    const size_t total = 100u * 1000u * 1000u;
    const size_t pieces = total / pieceSize;
    std::string out;
    for (auto _ : state) {
        TMessageRelay relay;
        relay.StartMessage();
        size_t sent = 0;
        for (size_t i = 0; i < pieces; ++i) {
            out.clear();
            relay.Relay(piece, out);
            sent += out.size();
        }
        benchmark::DoNotOptimize(sent);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(pieces * pieceSize));
    state.counters["piece_bytes"] = static_cast<double>(pieceSize);
}
BENCHMARK(BM_Relay100MB)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
