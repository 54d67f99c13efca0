// TIdHeaderList: an ordered list of raw header lines ("Name: value") that
// finds a header by name, reads a value folded over continuation lines, and
// folds a long line when a header is set.
#pragma once

#include <string>
#include <vector>

class TIdHeaderList {
  public:
    TIdHeaderList() = default;

    // The ordinary list operations.
    int Count() const { return static_cast<int>(Lines_.size()); }
    const std::string& Get(int index) const { return Lines_.at(static_cast<size_t>(index)); }
    const std::string& operator[](int index) const { return Get(index); }
    void Put(int index, const std::string& line) { Lines_.at(static_cast<size_t>(index)) = line; }
    int Add(const std::string& line);
    void Insert(int index, const std::string& line);
    void Delete(int index);
    void Clear() { Lines_.clear(); }
    void AddStrings(const TIdHeaderList& other);
    // Fills the list from one text, split at CR LF, lone CR or lone LF. A
    // text ending in a line end gives no empty last line.
    void SetText(const std::string& text);
    // Every line followed by CR LF.
    std::string Text() const;
    const std::vector<std::string>& Lines() const { return Lines_; }

    // The text of line index before its first ":" (empty when it has none);
    // nothing is trimmed.
    std::string HeaderName(int index) const;
    // Index of the first line whose name equals name ignoring case; -1 if none.
    int IndexOfHeader(const std::string& name) const;
    // The value of the first header of that name, continuation lines joined,
    // leading blanks removed; empty when there is none.
    std::string GetHeader(const std::string& name) const;
    // Replaces, adds or (empty value) removes the first header of that name.
    void SetHeader(const std::string& name, const std::string& value);
    // Wraps one header line into a first line and continuation lines.
    std::vector<std::string> FoldHeader(const std::string& line) const;
    // Deletes the continuation lines that directly follow line index.
    void RemoveContinuations(int index);

    // A continuation line begins with a space or a tab.
    static bool IsContinuation(const std::string& line);

    // Settings, fixed at construction.
    std::string ValueSeparator = ": ";
    bool UnfoldOnRead = true;
    bool FoldOnWrite = true;
    int FoldWidth = 78;

  private:
    std::vector<std::string> Lines_;
};
