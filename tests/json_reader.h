// A small JSON reader for the tests that check what the host writes as JSON
// (the report page's data): objects, arrays, strings with their escapes,
// numbers kept as their text, so a count of 2^64 - 1 is compared exactly.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace json_test {

// Turns a JSON text into a tree of Value nodes by recursive descent and lets a test walk that tree
// with [] and typed getters. parse() puts a Reader on the text; read() calls value(), which calls
// itself for nested items and members, while one position, at_, moves forward as tokens are taken.
// Bad input throws, so a partial tree never comes back. The kind of a node tells which of its
// other fields hold its data, and the getters check it before they answer.
struct Value {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    std::string text;  // a string's value, or a number as written
    std::vector<Value> items;
    std::map<std::string, Value> members;

    // Throws where std::map's own [] would add an empty member, so a missing or misspelt key ends
    // the test with its name.
    const Value &operator[](const std::string &key) const {
        auto it = members.find(key);
        if (kind != Object || it == members.end()) throw std::runtime_error("no member " + key);
        return it->second;
    }
    const Value &operator[](size_t i) const {
        if (kind != Array || i >= items.size()) throw std::runtime_error("no item " + std::to_string(i));
        return items[i];
    }
    bool has(const std::string &key) const { return kind == Object && members.count(key) != 0; }
    // A scalar has no members and gives 0; so does a string, whatever its length.
    size_t size() const { return kind == Array ? items.size() : members.size(); }
    // The conversion happens only here, so 18446744073709551615 comes out exact, where a double
    // would round it to 2^64. A larger number makes stoull throw std::out_of_range.
    uint64_t u64() const {
        if (kind != Number) throw std::runtime_error("not a number");
        return std::stoull(text);
    }
    const std::string &str() const {
        if (kind != String) throw std::runtime_error("not a string");
        return text;
    }
};

class Reader {
public:
    explicit Reader(const std::string &text) : s_(text) {}
    Value read() {
        Value v = value();
        // Blanks may follow the value, but a second value may not: "1 2" fails here.
        space();
        if (at_ != s_.size()) fail("text after the value");
        return v;
    }

private:
    [[noreturn]] void fail(const std::string &why) {
        throw std::runtime_error("JSON: " + why + " at " + std::to_string(at_));
    }
    void space() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t')) ++at_;
    }
    char peek() {
        space();
        if (at_ >= s_.size()) fail("unexpected end");
        return s_[at_];
    }
    void expect(char c) {
        if (peek() != c) fail(std::string("expected ") + c);
        ++at_;
    }
    // Moves on only after a full match, so a failed try leaves the position for the next
    // alternative.
    bool word(const char *w) {
        std::string t(w);
        if (s_.compare(at_, t.size(), t) != 0) return false;
        at_ += t.size();
        return true;
    }
    std::string string() {
        expect('"');
        std::string out;
        // Blanks before the opening quote were skipped by expect(); from here characters are taken
        // raw, so blanks inside the string are kept.
        while (at_ < s_.size() && s_[at_] != '"') {
            char c = s_[at_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= s_.size()) fail("cut escape");
            char e = s_[at_++];
            switch (e) {
            case '"': case '\\': case '/': out += e; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (at_ + 4 > s_.size()) fail("cut \\u escape");
                unsigned code = std::stoul(s_.substr(at_, 4), nullptr, 16);
                at_ += 4;
                // Writes the code as UTF-8 in one, two or three bytes: 00E9 becomes C3 A9, and
                // 20AC becomes E2 82 AC.
                if (code < 0x80) {
                    out += char(code);
                } else if (code < 0x800) {
                    out += char(0xC0 | (code >> 6));
                    out += char(0x80 | (code & 0x3F));
                } else {
                    out += char(0xE0 | (code >> 12));
                    out += char(0x80 | ((code >> 6) & 0x3F));
                    out += char(0x80 | (code & 0x3F));
                }
                break;
            }
            default: fail("bad escape");
            }
        }
        // The loop also stops at the end of the text, which must be told apart from the closing
        // quote.
        if (at_ >= s_.size()) fail("cut string");
        ++at_;
        return out;
    }
    Value value() {
        Value v;
        char c = peek();
        if (c == '{') {
            v.kind = Value::Object;
            ++at_;
            if (peek() == '}') return ++at_, v;
            for (;;) {
                std::string key = string();
                expect(':');
                // When a key occurs twice, the later value replaces the earlier one.
                v.members[key] = value();
                if (peek() == ',') {
                    ++at_;
                    continue;
                }
                expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.kind = Value::Array;
            ++at_;
            if (peek() == ']') return ++at_, v;
            for (;;) {
                // After a comma another value is required, so "[1,]" fails with "no value" at the
                // bracket.
                v.items.push_back(value());
                if (peek() == ',') {
                    ++at_;
                    continue;
                }
                expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.kind = Value::String;
            v.text = string();
            return v;
        }
        if (word("null")) return v;
        if (word("true")) {
            v.kind = Value::Bool;
            v.boolean = true;
            return v;
        }
        if (word("false")) {
            v.kind = Value::Bool;
            return v;
        }
        // What is left can only be a number. A broken word such as "nul" takes no characters here
        // and is refused below.
        size_t start = at_;
        while (at_ < s_.size() && std::string("+-0123456789.eE").find(s_[at_]) != std::string::npos) ++at_;
        if (start == at_) fail("no value");
        v.kind = Value::Number;
        v.text = s_.substr(start, at_ - start);
        return v;
    }

    // A reference, not a copy: the text must outlive the Reader, as it does within parse().
    const std::string &s_;
    size_t at_ = 0;
};

inline Value parse(const std::string &text) { return Reader(text).read(); }

}  // namespace json_test
