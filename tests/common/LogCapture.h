// Collects the process's log lines (with their levels) while it lives, in
// place of the log file.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace testutil {

struct TLogLine {
    int Level = 0;
    std::string Text;
};

class TLogCapture {
  public:
    TLogCapture();
    ~TLogCapture();
    TLogCapture(const TLogCapture&) = delete;
    TLogCapture& operator=(const TLogCapture&) = delete;

    std::vector<TLogLine> Lines() const;
    std::vector<std::string> Texts() const;
    // Lines equal to text.
    bool Contains(const std::string& text) const { return IndexOf(text) >= 0; }
    size_t Count(const std::string& text) const;
    // Index of the first line equal to text, or -1.
    int IndexOf(const std::string& text) const;
    // Lines that end with suffix, in order.
    std::vector<TLogLine> Ending(const std::string& suffix) const;
    size_t CountEnding(const std::string& suffix) const { return Ending(suffix).size(); }
    // A line holding part anywhere.
    bool ContainsPart(const std::string& part) const;
    size_t CountAtLevel(int level) const;
    void Clear();

  private:
    mutable std::mutex Mutex;
    std::vector<TLogLine> Captured;
};

// The "Thread XXX: " prefix of a line, empty when it has none.
std::string ThreadPrefixOf(const std::string& line);

}  // namespace testutil
