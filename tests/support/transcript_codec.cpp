// Length-prefixed binary form of a transcript: every number as 8 bytes, every
// text as its length and its bytes, every list as its length and its items.
#include "transcript_codec.h"

#include "child_state.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace zeltest {
namespace detail {
namespace {

// The output carries no field names or type marks, so only the order of the calls gives the bytes
// their meaning. Reader has to make the matching calls in the same order.
class Writer {
  public:
    // The bytes go out in the machine's own order, so writer and reader must share it.
    void number(std::uint64_t value) {
        char bytes[8];
        std::memcpy(bytes, &value, sizeof bytes);
        out_.append(bytes, sizeof bytes);
    }
    // Negative values survive the round trip: -1 becomes the unsigned value with all 64 bits set,
    // and Reader::integer turns it back into -1.
    void integer(long long value) { number(static_cast<std::uint64_t>(value)); }
    // With the length in front, a text may hold any byte, zero bytes and line ends included, and
    // needs no escaping.
    void text(const std::string &value) {
        number(value.size());
        out_.append(value);
    }
    void texts(const std::vector<std::string> &values) {
        number(values.size());
        for (const auto &v : values) {
            text(v);
        }
    }
    // Each int is widened to 8 bytes, so two values take 24 bytes with the count.
    void integers(const std::vector<int> &values) {
        number(values.size());
        for (int v : values) {
            integer(v);
        }
    }
    void addresses(const std::vector<std::uintptr_t> &values) {
        number(values.size());
        for (auto v : values) {
            number(v);
        }
    }
    const std::string &data() const { return out_; }

  private:
    std::string out_;
};

// A type of its own, so that decodeTranscript catches just this case; another exception, such as
// one for lack of memory, passes through to its caller.
struct Truncated : std::runtime_error {
    Truncated() : std::runtime_error("transcript cut short") {}
};

class Reader {
  public:
    explicit Reader(const std::string &data) : data_(data) {}
    // Checks before it copies, so a failed read leaves at_ where it was.
    std::uint64_t number() {
        if (data_.size() - at_ < 8) {
            throw Truncated();
        }
        std::uint64_t value;
        std::memcpy(&value, data_.data() + at_, 8);
        at_ += 8;
        return value;
    }
    long long integer() { return static_cast<long long>(number()); }
    // Reads a length and checks it against the bytes left, before anything is sized by it. If the
    // data ends right after a length of 5, then 5 > 0 and it throws; a damaged length thus cannot
    // ask for a huge list.
    size_t count() {
        std::uint64_t n = number();
        if (n > data_.size() - at_) {  // every item takes at least one byte
            throw Truncated();
        }
        return static_cast<size_t>(n);
    }
    // count has made sure that n bytes remain, so substr returns exactly n and at_ stays within
    // the data.
    std::string text() {
        size_t n = count();
        std::string value = data_.substr(at_, n);
        at_ += n;
        return value;
    }
    // The list is sized first and then filled in place; an empty list reads nothing beyond its
    // count.
    std::vector<std::string> texts() {
        std::vector<std::string> values(count());
        for (auto &v : values) {
            v = text();
        }
        return values;
    }
    std::vector<int> integers() {
        std::vector<int> values(count());
        for (auto &v : values) {
            v = static_cast<int>(integer());
        }
        return values;
    }
    std::vector<std::uintptr_t> addresses() {
        std::vector<std::uintptr_t> values(count());
        for (auto &v : values) {
            v = static_cast<std::uintptr_t>(number());
        }
        return values;
    }

  private:
    // Held by reference, not copied: the string must outlive the reader.
    const std::string &data_;
    // Never exceeds data_.size(), which keeps the unsigned subtractions in number and count from
    // wrapping round.
    size_t at_ = 0;
};

}  // namespace

// The order of the writes here is the format. A field added, removed or moved must change at the
// same place in decodeTranscript, or every later value is read from the wrong bytes.
std::string encodeTranscript(const Transcript &t) {
    Writer w;
    w.number(t.calls.size());
    for (const auto &c : t.calls) {
        w.integer(c.result);
        w.text(c.buffer);
        w.integer(c.processed);
        w.integer(c.sendSoapReq);
    }
    w.texts(t.statements);
    w.number(t.messages.size());
    for (const auto &m : t.messages) {
        w.text(m.service);
        w.text(m.key);
        w.texts(m.params);
        w.text(m.file);
        w.integers(m.ints);
        w.integer(m.paramsNull ? 1 : 0);
        w.texts(m.extra);
        w.addresses(m.addresses);
    }
    w.integer(t.authorizationCalls);
    w.integer(t.repliesExhausted ? 1 : 0);
    w.text(t.failure);
    w.number(t.notes.size());
    for (const auto &n : t.notes) {
        w.text(n.first);
        w.text(n.second);
    }
    w.number(t.parseCalls.size());
    for (const auto &p : t.parseCalls) {
        w.text(p.service);
        w.text(p.response);
        w.integer(p.responseNull ? 1 : 0);
        w.integer(p.columnCount);
        w.text(p.element);
        w.text(p.child);
        w.integer(p.rc);
        w.integer(p.rows);
    }
    w.number(t.mounts.size());
    for (const auto &m : t.mounts) {
        w.number(m.block);
        w.integer(m.flags);
        w.text(m.name);
        w.integer(m.zeroPadded ? 1 : 0);
        w.integer(m.count);
        w.number(m.entries);
        // The list's own length is written apart from m.count, which is carried as a plain value
        // and does not steer the reading.
        w.number(m.entryList.size());
        for (const auto &e : m.entryList) {
            w.text(e.name);
            w.integer(e.zeroPadded ? 1 : 0);
            w.number(e.function);
        }
    }
    w.number(t.serviceCalls.size());
    for (const auto &c : t.serviceCalls) {
        w.text(c.first);
        w.number(c.second);
    }
    w.integer(t.faultInjected ? 1 : 0);
    return w.data();
}

// Calls, messages, parse calls and mounts are appended to t, so it should come in empty; otherwise
// the old items stay in front of the decoded ones.
bool decodeTranscript(const std::string &data, Transcript &t) {
    Reader r(data);
    try {
        // The count is read once, in the loop's initialiser; n then only counts down the items
        // left.
        for (size_t n = r.count(); n > 0; --n) {
            Call c;
            c.result = static_cast<int>(r.integer());
            c.buffer = r.text();
            c.processed = static_cast<char>(r.integer());
            c.sendSoapReq = static_cast<char>(r.integer());
            // Added only once all its fields are read, so data that ends inside a call leaves no
            // half-filled entry.
            t.calls.push_back(c);
        }
        t.statements = r.texts();
        for (size_t n = r.count(); n > 0; --n) {
            Message m;
            m.service = r.text();
            m.key = r.text();
            m.params = r.texts();
            m.file = r.text();
            m.ints = r.integers();
            m.paramsNull = r.integer() != 0;
            m.extra = r.texts();
            m.addresses = r.addresses();
            // Message addresses go through revealAddress on this side only; encodeTranscript
            // writes them as they are held.
            for (auto &a : m.addresses) {
                a = revealAddress(a);
            }
            t.messages.push_back(m);
        }
        t.authorizationCalls = static_cast<int>(r.integer());
        t.repliesExhausted = r.integer() != 0;
        t.failure = r.text();
        for (size_t n = r.count(); n > 0; --n) {
            // The name is read in a statement of its own because it comes first in the data;
            // reading both within one assignment would make the order depend on evaluation rules.
            std::string name = r.text();
            t.notes[name] = r.text();
        }
        for (size_t n = r.count(); n > 0; --n) {
            ParseCall p;
            p.service = r.text();
            p.response = r.text();
            p.responseNull = r.integer() != 0;
            p.columnCount = static_cast<int>(r.integer());
            p.element = r.text();
            p.child = r.text();
            p.rc = static_cast<int>(r.integer());
            p.rows = static_cast<int>(r.integer());
            t.parseCalls.push_back(p);
        }
        for (size_t n = r.count(); n > 0; --n) {
            Mount m;
            m.block = static_cast<std::uintptr_t>(r.number());
            m.flags = static_cast<int>(r.integer());
            m.name = r.text();
            m.zeroPadded = r.integer() != 0;
            m.count = static_cast<int>(r.integer());
            m.entries = static_cast<std::uintptr_t>(r.number());
            // The inner list has its own counter, k, and must be read to its end before the next
            // mount's block can be found.
            for (size_t k = r.count(); k > 0; --k) {
                MountEntry e;
                e.name = r.text();
                e.zeroPadded = r.integer() != 0;
                e.function = static_cast<std::uintptr_t>(r.number());
                m.entryList.push_back(e);
            }
            t.mounts.push_back(m);
        }
        for (size_t n = r.count(); n > 0; --n) {
            std::string name = r.text();
            // The count was written as 8 bytes from the map's value and is narrowed back to
            // unsigned here.
            t.serviceCalls[name] = static_cast<unsigned>(r.number());
        }
        t.faultInjected = r.integer() != 0;
    } catch (const Truncated &) {
        return false;
    }
    return true;
}

}  // namespace detail
}  // namespace zeltest
