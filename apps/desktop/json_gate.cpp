// JSON syntax gate: states for values, strings, numbers and literals, and a
// stack of open containers.
#include "json_gate.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace folivant {
namespace {

// Checks JSON syntax without building any values. passesJsonGate masks the high bytes in a copy,
// jsonGate feeds that copy byte by byte to a Gate, and the Gate moves between these states while
// its stack remembers which containers are open. A text passes when no byte was refused and the
// last one left the state After with an empty stack. For [1] the states run Start, ArrFirst, Int,
// After.
enum class St {
    Start,      // before the top-level value
    Value,      // a value is due (after ":" or "," in an array)
    ArrFirst,   // after "[": a value or "]"
    ObjFirst,   // after "{": a key or "}"
    Key,        // after "," in an object: a key
    Colon,      // after a key
    After,      // after a value: "," or a closer (or the end at top level)
    Str, Esc, Hex,
    Minus, Zero, Int, Dot, Frac, Exp, ExpSign, ExpInt,
    Lit,
};

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

class Gate {
public:
    // The limit is one below depth: 100 allows 99 open containers, and a depth of 1 or less allows
    // none, so no text passes.
    explicit Gate(int depth) : limit_(depth > 0 ? depth - 1 : 0) {}

    bool feed(unsigned char c) {
        switch (st_) {
        case St::Start:
            if (isBlank(c)) return true;
            if (c == '{' || c == '[') return open(c);
            return false;
        case St::Value:
        case St::ArrFirst:
            if (isBlank(c)) return true;
            if (st_ == St::ArrFirst && c == ']') return close(']');
            return startValue(c);
        case St::ObjFirst:
        case St::Key:
            if (isBlank(c)) return true;
            if (st_ == St::ObjFirst && c == '}') return close('}');
            if (c != '"') return false;
            key_ = true;
            st_ = St::Str;
            return true;
        case St::Colon:
            if (isBlank(c)) return true;
            if (c != ':') return false;
            st_ = St::Value;
            return true;
        case St::After:
            if (isBlank(c)) return true;
            if (stack_.empty()) return false;
            if (c == ',') {
                // Neither state accepts a closer, so a trailing comma fails in {"a":1,} as well as
                // in [1,].
                st_ = stack_.back() == '{' ? St::Key : St::Value;
                return true;
            }
            if (c == '}' || c == ']') return close(c);
            return false;
        case St::Str:
            if (c == '"') {
                // Keys and values share the string states; key_ decides whether a colon must
                // follow or a comma or closer.
                st_ = key_ ? St::Colon : St::After;
                key_ = false;
                return true;
            }
            if (c == '\\') {
                st_ = St::Esc;
                return true;
            }
            return c >= 0x20;
        case St::Esc:
            // strchr also finds the terminating zero of its list, so a zero byte needs the second
            // test to be refused.
            if (std::strchr("\"\\/bfnrt", c) && c) {
                st_ = St::Str;
                return true;
            }
            if (c == 'u') {
                hex_ = 0;
                st_ = St::Hex;
                return true;
            }
            return false;
        case St::Hex:
            if (!isHex(c)) return false;
            if (++hex_ == 4) st_ = St::Str;
            return true;
        case St::Minus:
            if (c == '0') return to(St::Zero);
            if (isDigit(c)) return to(St::Int);
            return false;
        case St::Zero:
            if (c == '.') return to(St::Dot);
            if (c == 'e' || c == 'E') return to(St::Exp);
            // No digit may follow a leading zero: in [01] the 1 ends the number and is then
            // refused in After.
            return endNumber(c);
        case St::Int:
            if (isDigit(c)) return true;
            if (c == '.') return to(St::Dot);
            if (c == 'e' || c == 'E') return to(St::Exp);
            return endNumber(c);
        case St::Dot:
            return isDigit(c) && to(St::Frac);
        case St::Frac:
            if (isDigit(c)) return true;
            if (c == 'e' || c == 'E') return to(St::Exp);
            return endNumber(c);
        case St::Exp:
            if (c == '+' || c == '-') return to(St::ExpSign);
            return isDigit(c) && to(St::ExpInt);
        case St::ExpSign:
            return isDigit(c) && to(St::ExpInt);
        case St::ExpInt:
            if (isDigit(c)) return true;
            return endNumber(c);
        case St::Lit:
            if (c != static_cast<unsigned char>(*lit_)) return false;
            if (*++lit_ == '\0') st_ = St::After;
            return true;
        }
        return false;
    }

    // A text cut off early, such as [1, ends in another state with a container still open; an
    // empty text never leaves Start.
    bool complete() const { return st_ == St::After && stack_.empty() && opened_; }

private:
    bool to(St s) {
        st_ = s;
        return true;
    }
    bool open(unsigned char c) {
        if (static_cast<int>(stack_.size()) >= limit_) return false;
        stack_.push_back(static_cast<char>(c));
        opened_ = true;
        st_ = c == '{' ? St::ObjFirst : St::ArrFirst;
        return true;
    }
    bool close(unsigned char c) {
        // The two comparisons differ exactly when the closer and the innermost container are of
        // different kinds, as in [}.
        if (stack_.empty() || (c == '}') != (stack_.back() == '{')) return false;
        stack_.pop_back();
        st_ = St::After;
        return true;
    }
    bool startValue(unsigned char c) {
        switch (c) {
        case '{':
        case '[': return open(c);
        case '"': key_ = false; return to(St::Str);
        case '-': return to(St::Minus);
        case '0': return to(St::Zero);
        // The first letter is already consumed, so lit_ points at the letters still due.
        case 't': lit_ = "rue"; return to(St::Lit);
        case 'f': lit_ = "alse"; return to(St::Lit);
        case 'n': lit_ = "ull"; return to(St::Lit);
        default: return isDigit(c) && to(St::Int);
        }
    }
    // A number ends at the first byte that cannot continue it; that byte is read after it.
    bool endNumber(unsigned char c) {
        // The state must change before feed is called again, or the same number state would call
        // back here without end. In [12] the bracket first ends the 12, then closes the array.
        st_ = St::After;
        return feed(c);
    }

    int limit_;
    St st_ = St::Start;
    std::vector<char> stack_;
    bool key_ = false;
    bool opened_ = false;
    int hex_ = 0;
    const char* lit_ = "";
};

}  // namespace

int jsonGate(const char* text, int depth) {
    if (!text) return -1;
    Gate g(depth);
    // A high byte ends the loop as a zero does, without being refused; complete() then judges what
    // was read up to there.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p && *p < 0x80; ++p)
        if (!g.feed(*p)) return -1;
    return g.complete() ? 0 : -1;
}

// Keeps the length, one "*" per byte, and treats null as an empty string. The caller releases the
// result with free; it is null when malloc fails.
char* replaceHighBytes(const char* text) {
    size_t n = text ? std::strlen(text) : 0;
    char* out = static_cast<char*>(std::malloc(n + 1));
    if (!out) return nullptr;
    for (size_t i = 0; i < n; ++i) out[i] = (static_cast<unsigned char>(text[i]) & 0x80) ? '*' : text[i];
    out[n] = '\0';
    return out;
}

// Masking lets non-ASCII text pass inside strings, where "*" is an ordinary character; outside a
// string "*" is refused. A failed copy counts as not passing.
bool passesJsonGate(const std::string& text) {
    char* copy = replaceHighBytes(text.c_str());
    int r = copy ? jsonGate(copy) : -1;
    std::free(copy);
    return r == 0;
}

// The old content of text is dropped even when the file cannot be opened. A last line without a
// line end gains one: "a\nb" comes back as "a\nb\n".
bool readLinesFile(const std::string& path, std::string* text) {
    std::ifstream f(path, std::ios::binary);
    text->clear();
    std::string line;
    while (f && std::getline(f, line)) *text += line + "\n";
    return !text->empty();
}

}  // namespace folivant
