#pragma once
// The one reader of JSON texts that come from outside the process.
//
// It reads a whole text as one JSON value (no byte-order mark, no comments, white space
// around the value allowed, nothing after it; strings must be well-formed UTF-8) and hands
// what it meets to a receiver, in text order, without building anything itself. So each
// caller keeps only what it needs: the file-list and status readers keep a few scalars and
// skip the rest at the cost of one bit per open container; the value builder
// (json_document.hpp) keeps whole values under a nesting limit and a memory budget.
//
// Numbers come as their text: the reader checks their grammar, never their range, so a
// number the library could not hold (1e400, a 400-digit integer) is for each caller to
// judge by its own rule.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// A number as written in the text.
class JsonNumber {
public:
    explicit JsonNumber(std::string_view text) : text_(text) {}

    std::string_view text() const { return text_; }

    // Written without fraction and exponent ("-0" included).
    bool is_integer() const;

    // The value of an integer within the signed 64-bit range; none for anything else.
    std::optional<std::int64_t> to_int64() const;

    // The value of an integer written without "-" within the unsigned 64-bit range.
    std::optional<std::uint64_t> to_uint64() const;

    // The nearest double: a number too small for one gives zero of its sign, one too large
    // gives none.
    std::optional<double> to_double() const;

private:
    std::string_view text_;
};

// What the reader meets. Strings and keys arrive decoded in a buffer that the receiver may
// move from. A receiver ends the reading by throwing.
class JsonReceiver {
public:
    virtual void begin_object() = 0;
    virtual void key(std::string& key) = 0;  // the next value belongs to this key
    virtual void end_object() = 0;
    virtual void begin_array() = 0;
    virtual void end_array() = 0;
    virtual void string(std::string& value) = 0;
    virtual void number(const JsonNumber& value) = 0;
    virtual void boolean(bool value) = 0;
    virtual void null() = 0;

protected:
    ~JsonReceiver() = default;
};

// A receiver that follows the depth of the text, for readers that keep a few scalars of the
// top object and skip every container below it.
class JsonDepthReceiver : public JsonReceiver {
public:
    void begin_object() final { open(true); }
    void begin_array() final { open(false); }
    void end_object() final { --depth_; }
    void end_array() final { --depth_; }

protected:
    ~JsonDepthReceiver() = default;

    // Called for every container but the top one, at the depth where it stands (1: a member
    // of the top value), before it opens.
    virtual void container(bool object) = 0;

    // 0 for the top value, 1 inside it, and so on.
    std::size_t depth() const { return depth_; }
    bool top_is_object() const { return top_is_object_; }

private:
    void open(bool object) {
        if (depth_ == 0) top_is_object_ = object;
        else container(object);
        ++depth_;
    }

    std::size_t depth_ = 0;
    bool top_is_object_ = false;
};

// Reads the whole text. Throws kv::Error "parse error at line L, column C: ..." when it is
// not one JSON value; errors that the receiver throws pass through unchanged.
void read_json(std::string_view text, JsonReceiver& receiver);

}  // namespace kv
