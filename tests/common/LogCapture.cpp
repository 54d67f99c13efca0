#include "tests/common/LogCapture.h"

#include "ZSocket/ZSocket.h"

namespace testutil {

TLogCapture::TLogCapture() {
    SetLogCapture([this](int level, const std::string& text) {
        std::lock_guard<std::mutex> lock(Mutex);
        Captured.push_back({level, text});
    });
}

TLogCapture::~TLogCapture() {
    SetLogCapture(nullptr);
}

std::vector<TLogLine> TLogCapture::Lines() const {
    std::lock_guard<std::mutex> lock(Mutex);
    return Captured;
}

std::vector<std::string> TLogCapture::Texts() const {
    std::vector<std::string> texts;
    for (const TLogLine& line : Lines()) texts.push_back(line.Text);
    return texts;
}

size_t TLogCapture::Count(const std::string& text) const {
    size_t n = 0;
    for (const TLogLine& line : Lines()) n += line.Text == text ? 1 : 0;
    return n;
}

int TLogCapture::IndexOf(const std::string& text) const {
    const std::vector<TLogLine> lines = Lines();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].Text == text) return static_cast<int>(i);
    return -1;
}

std::vector<TLogLine> TLogCapture::Ending(const std::string& suffix) const {
    std::vector<TLogLine> out;
    for (const TLogLine& line : Lines()) {
        if (line.Text.size() >= suffix.size() &&
            line.Text.compare(line.Text.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(line);
    }
    return out;
}

bool TLogCapture::ContainsPart(const std::string& part) const {
    for (const TLogLine& line : Lines())
        if (line.Text.find(part) != std::string::npos) return true;
    return false;
}

size_t TLogCapture::CountAtLevel(int level) const {
    size_t n = 0;
    for (const TLogLine& line : Lines()) n += line.Level == level ? 1 : 0;
    return n;
}

void TLogCapture::Clear() {
    std::lock_guard<std::mutex> lock(Mutex);
    Captured.clear();
}

std::string ThreadPrefixOf(const std::string& line) {
    if (line.rfind("Thread ", 0) != 0) return std::string();
    const size_t colon = line.find(": ");
    return colon == std::string::npos ? std::string() : line.substr(0, colon + 2);
}

}  // namespace testutil
