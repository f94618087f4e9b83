#include "core/json_document.hpp"

#include "core/error.hpp"
#include "core/json_reader.hpp"

#include <set>
#include <utility>

namespace kv {

namespace {

// Estimated heap of the pieces of a kept value (64-bit, allocator overhead included).
constexpr std::size_t kSlotCost = 48;        // a value's place in an array, with spare room and regrowth
constexpr std::size_t kMemberCost = 112;     // a member's node in an object's map
constexpr std::size_t kStringCost = 48;      // the string object a string value points to
constexpr std::size_t kContainerCost = 64;   // the vector or map object a container value points to
constexpr std::size_t kFrameCost = 160;      // an open container on the builder's stack, with regrowth
constexpr std::size_t kRepeatCost = 128;     // a recorded repeat, besides its pointer's keys

json number_value(const JsonNumber& number) {
    if (number.is_integer()) {
        // As the library stores them: negative integers signed, the others unsigned.
        if (number.text().starts_with('-')) {
            if (const auto value = number.to_int64()) return json(*value);
        } else if (const auto value = number.to_uint64()) {
            return json(*value);
        }
    }
    if (const auto value = number.to_double()) return json(*value);
    const std::string_view text = number.text();
    throw Error("number out of range: " + std::string(text.substr(0, 32)) + (text.size() > 32 ? "..." : ""));
}

// Builds the value from the reader's events without recursion; every container being filled
// is one frame of the stack.
class DocumentBuilder final : public JsonReceiver {
public:
    DocumentBuilder(const JsonDocumentRules& rules, JsonDocument& document) : rules_(rules), document_(document) {}

    void begin_object() override { open(json::object()); }
    void begin_array() override { open(json::array()); }
    void end_object() override { close(); }
    void end_array() override { close(); }

    void key(std::string& key) override {
        if (skip_depth_ > 0) {
            if (!skipped_objects_.empty() && skipped_objects_.back().depth == skip_depth_)
                note_skipped_key(skipped_objects_.back(), key);
            return;
        }
        if (frames_.size() == 1 && rules_.keep_top_member && !rules_.keep_top_member(key)) {
            if (rules_.repeated_keys == RepeatedKeys::refuse) note_skipped_key(skipped_top_, key);
            skip_next_ = true;
            return;
        }
        frames_.back().key = std::move(key);
    }

    void string(std::string& value) override {
        if (skipped_scalar()) return;
        document_.budget.spend(kStringCost + JsonBudget::heap_of(value));
        add(json(std::move(value)));
    }
    void number(const JsonNumber& value) override {
        if (!skipped_scalar()) add(number_value(value));
    }
    void boolean(bool value) override {
        if (!skipped_scalar()) add(json(value));
    }
    void null() override {
        if (!skipped_scalar()) add(json(nullptr));
    }

private:
    struct Frame {
        json value;
        std::string key;  // the key whose value comes next (objects only)
    };

    // The keys met so far in an object that is skipped, where repeats are refused.
    struct SkippedObject {
        std::size_t depth;  // its level inside the skipped member
        std::set<std::string, std::less<>> keys;
        std::size_t cost;   // charged to the budget while it is open
    };

    void note_skipped_key(SkippedObject& object, const std::string& key) {
        const std::size_t cost = kMemberCost + JsonBudget::heap_of(key);
        document_.budget.spend(cost);
        object.cost += cost;
        if (!object.keys.insert(key).second) throw Error("duplicate field `" + key + "`");
    }

    // True for a scalar inside a skipped member, or for the skipped member itself.
    bool skipped_scalar() {
        if (skip_depth_ > 0) return true;
        if (!skip_next_) return false;
        skip_next_ = false;
        return true;
    }

    void open(json container) {
        if (skip_depth_ > 0 || skip_next_) {
            skip_next_ = false;
            ++skip_depth_;
            if (rules_.repeated_keys == RepeatedKeys::refuse && container.is_object()) {
                document_.budget.spend(kFrameCost + kContainerCost);
                skipped_objects_.push_back({skip_depth_, {}, kFrameCost + kContainerCost});
            }
            return;
        }
        if (frames_.size() >= rules_.nesting_limit) throw Error("recursion limit exceeded");
        document_.budget.spend(kFrameCost + kContainerCost);
        frames_.push_back(Frame{std::move(container), {}});
    }

    void close() {
        if (skip_depth_ > 0) {
            if (!skipped_objects_.empty() && skipped_objects_.back().depth == skip_depth_) {
                document_.budget.refund(skipped_objects_.back().cost);
                skipped_objects_.pop_back();
            }
            --skip_depth_;
            return;
        }
        json done = std::move(frames_.back().value);
        frames_.pop_back();
        document_.budget.refund(kFrameCost);
        add(std::move(done));
    }

    void add(json value) {
        if (frames_.empty()) {
            document_.value = std::move(value);
            return;
        }
        Frame& top = frames_.back();
        if (top.value.is_array()) {
            document_.budget.spend(kSlotCost);
            top.value.get_ref<json::array_t&>().push_back(std::move(value));
            return;
        }
        document_.budget.spend(kMemberCost + JsonBudget::heap_of(top.key));
        auto& members = top.value.get_ref<json::object_t&>();
        auto [it, inserted] = members.try_emplace(std::move(top.key));
        if (!inserted) {
            // try_emplace leaves the key alone when it is already there.
            if (rules_.repeated_keys == RepeatedKeys::refuse) throw Error("duplicate field `" + top.key + "`");
            if (rules_.repeated_keys == RepeatedKeys::record) record_repeat(top.key, std::move(it->second));
        }
        it->second = std::move(value);
    }

    void record_repeat(const std::string& key, json earlier) {
        json::json_pointer at = pointer_of_top();
        std::size_t cost = kRepeatCost + JsonBudget::heap_of(key);
        for (std::size_t i = 0; i + 1 < frames_.size(); ++i) cost += kSlotCost + JsonBudget::heap_of(frames_[i].key);
        document_.budget.spend(cost);
        document_.repeats.push_back({std::move(at), key, std::move(earlier)});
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

    const JsonDocumentRules& rules_;
    JsonDocument& document_;
    std::vector<Frame> frames_;
    bool skip_next_ = false;      // the next value is a declined top member
    std::size_t skip_depth_ = 0;  // open containers inside a declined top member
    // Where repeats are refused, they are refused in skipped members too: the keys of the
    // declined top members, and of each object open inside one.
    SkippedObject skipped_top_{0, {}, 0};
    std::vector<SkippedObject> skipped_objects_;
};

}  // namespace

std::size_t json_memory_budget(std::size_t text_size) { return 4 * text_size + (std::size_t{16} << 20); }

void JsonBudget::spend(std::size_t bytes) {
    if (bytes > limit_ - spent_)
        throw Error("the value would take more than " + std::to_string(limit_ >> 20) + " MiB of memory");
    spent_ += bytes;
}

JsonDocument parse_json_document(std::string_view text, const JsonDocumentRules& rules) {
    JsonDocument document{json(), {}, JsonBudget(text.size())};
    DocumentBuilder builder(rules, document);
    read_json(text, builder);
    return document;
}

}  // namespace kv
