#include "directory/json_document.hpp"

#include "core/error.hpp"

#include <utility>

namespace kv {

namespace {

// Builds the value from the parser's events without recursion; every container being filled
// is one frame of the stack.
class DocumentBuilder {
public:
    explicit DocumentBuilder(std::size_t nesting_limit) : nesting_limit_(nesting_limit) {}

    bool null() { return add(json(nullptr)); }
    bool boolean(bool v) { return add(json(v)); }
    bool number_integer(json::number_integer_t v) { return add(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return add(json(v)); }
    bool number_float(json::number_float_t v, const json::string_t&) { return add(json(v)); }
    bool string(json::string_t& v) { return add(json(std::move(v))); }
    bool binary(json::binary_t& v) { return add(json(json::binary_t(std::move(v)))); }

    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool key(json::string_t& k) {
        frames_.back().key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        throw Error(e.what());
    }

    JsonDocument take() { return std::move(document_); }

private:
    struct Frame {
        json value;
        std::string key;  // the key whose value comes next (objects only)
    };

    bool open(json container) {
        if (frames_.size() >= nesting_limit_) throw Error("recursion limit exceeded");
        frames_.push_back(Frame{std::move(container), {}});
        return true;
    }

    bool close() {
        json done = std::move(frames_.back().value);
        frames_.pop_back();
        return add(std::move(done));
    }

    bool add(json value) {
        if (frames_.empty()) {
            document_.value = std::move(value);
            return true;
        }
        Frame& top = frames_.back();
        if (top.value.is_array()) {
            top.value.push_back(std::move(value));
            return true;
        }
        auto [it, inserted] = top.value.emplace(top.key, nullptr);
        if (!inserted) document_.repeats.push_back({pointer_of_top(), top.key, std::move(it.value())});
        it.value() = std::move(value);
        return true;
    }

    // The pointer of the innermost open container: each enclosing frame contributes the key
    // or the index under which that container will be stored.
    json::json_pointer pointer_of_top() const {
        json::json_pointer pointer;
        for (std::size_t i = 0; i + 1 < frames_.size(); ++i) {
            const Frame& frame = frames_[i];
            if (frame.value.is_array()) pointer.push_back(std::to_string(frame.value.size()));
            else pointer.push_back(frame.key);
        }
        return pointer;
    }

    std::size_t nesting_limit_;
    std::vector<Frame> frames_;
    JsonDocument document_;
};

}  // namespace

JsonDocument parse_json_document(std::string_view text, std::size_t nesting_limit) {
    // The library would skip a byte-order mark silently; an answer that carries one is not
    // one JSON value.
    if (text.starts_with("\xEF\xBB\xBF")) throw Error("a byte-order mark is not allowed");
    DocumentBuilder builder(nesting_limit);
    json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                    /*strict=*/true, /*ignore_comments=*/false);
    return builder.take();
}

}  // namespace kv
