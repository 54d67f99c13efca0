// The per-session list of the inbox messages that one POP3 session offers:
// two parallel lists changed together, the hrefs with their sizes and the
// deleted flags. Message number k is the entry at index k - 1; deleted
// entries keep their place (and so their number) until the commit at QUIT,
// which consumes the list from its head.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

class Maildrop {
  public:
    // Appends an entry, not deleted.
    void AddMessage(const std::string& href, int32_t size);

    // Entries, deleted ones included: the bound of valid message numbers.
    int EntryCount() const { return static_cast<int>(Hrefs.size()); }
    // Entries not marked deleted.
    int LiveCount() const;
    // Sum of the sizes of the entries not marked deleted. Held to the
    // 32-bit range: sizes come from the service, and a listing whose total
    // would not fit reports the largest value instead of a negative one.
    int32_t LiveSize() const;

    // Indexes are 0-based; callers check them first.
    const std::string& Href(int index) const { return Hrefs[index].Href; }
    int32_t Size(int index) const { return Hrefs[index].Size; }
    bool IsDeleted(int index) const { return Flags[index] != 0; }
    void MarkDeleted(int index) { Flags[index] = 1; }
    void UndeleteAll();
    // The unique-id (UidOfHref).
    std::string UidOf(int index) const { return UidOfHref(Href(index)); }
    // Removes the head entry from both lists.
    void RemoveFirst();
    bool IsEmpty() const { return Hrefs.empty(); }
    void Clear();

    // The unique-id of an href: its last segment (everything after its last
    // "/", the whole href when it holds none) when that is an RFC 1939
    // unique-id (1 to 70 characters from 0x21 to 0x7E); otherwise the MD5
    // digest of the whole href in 32 hex digits.
    static std::string UidOfHref(const std::string& href);
    // Everything after the href's last "/" (the whole href without one).
    static std::string LastSegment(const std::string& href);

  private:
    struct THrefEntry {
        std::string Href;
        int32_t Size = 0;
    };
    std::deque<THrefEntry> Hrefs;  // the texts with their attached sizes
    std::deque<uint8_t> Flags;     // 0 not deleted, 1 deleted
};
