#include "app/util/bounded_json.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace kestrovan {
namespace {

using nlohmann::ordered_json;
using ObjectEntries = ordered_json::object_t;

// The object's entry at `position` (ordered_map's own operator[] takes a key).
template <typename Entries>
auto& entryAt(Entries& entries, std::size_t position) {
    return *(entries.begin() + std::ptrdiff_t(position));
}

// An object with more keys than this finds a key again through a hash set instead of a walk along
// its entries.
constexpr std::size_t kLinearKeySearchLimit = 16;

// The positions of an object's entries, hashed by their keys: finding a key stays constant however
// many the object holds. The set refers to the entries by position, since they move as the object grows.
class KeyPositions {
public:
    explicit KeyPositions(const ObjectEntries& entries)
        : positions_(entries.size() * 2, KeyHash{&entries}, KeyEqual{&entries}) {
        for (std::size_t i = 0; i < entries.size(); ++i) positions_.insert(i);
    }

    // Takes the entry at `position` (just added); answers the position of an earlier one with its key.
    std::size_t insert(std::size_t position) { return *positions_.insert(position).first; }

private:
    struct KeyHash {
        const ObjectEntries* entries;
        std::size_t operator()(std::size_t i) const { return std::hash<std::string>()(entryAt(*entries, i).first); }
    };
    struct KeyEqual {
        const ObjectEntries* entries;
        bool operator()(std::size_t a, std::size_t b) const { return entryAt(*entries, a).first == entryAt(*entries, b).first; }
    };
    std::unordered_set<std::size_t, KeyHash, KeyEqual> positions_;
};

// Builds the document as nlohmann's own DOM parser does (a repeated key keeps its first place and
// takes the last value), but finds repeated keys in time independent of the object's size, and
// refuses a container opened with kMaxJsonNestingDepth others already open around it.
class BoundedDocumentBuilder {
public:
    explicit BoundedDocumentBuilder(bool allowExceptions) : allowExceptions_(allowExceptions) {}

    ordered_json& root() { return root_; }
    bool errored() const { return errored_; }

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(ordered_json::number_integer_t value) { return put(value); }
    bool number_unsigned(ordered_json::number_unsigned_t value) { return put(value); }
    bool number_float(ordered_json::number_float_t value, const std::string&) { return put(value); }
    bool string(std::string& value) { return put(std::move(value)); }
    bool binary(ordered_json::binary_t& value) { return put(ordered_json::binary(std::move(value))); }

    bool start_object(std::size_t) {
        open(ordered_json::value_t::object);
        return true;
    }
    bool key(std::string& text) {
        OpenContainer& object = open_.back();
        ObjectEntries& entries = object.value->get_ref<ObjectEntries&>();
        const std::size_t added = entries.size();
        if (object.positions) {
            entries.emplace_back(std::move(text), nullptr);
            const std::size_t found = object.positions->insert(added);
            if (found != added) entries.pop_back();
            element_ = &entryAt(entries, found).second;
            return true;
        }
        for (std::size_t i = 0; i < added; ++i) {
            if (entryAt(entries, i).first == text) {
                element_ = &entryAt(entries, i).second;
                return true;
            }
        }
        entries.emplace_back(std::move(text), nullptr);
        element_ = &entries.back().second;
        if (entries.size() > kLinearKeySearchLimit) object.positions = std::make_unique<KeyPositions>(entries);
        return true;
    }
    bool end_object() {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        open(ordered_json::value_t::array);
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        errored_ = true;
        if (allowExceptions_) throw error;
        return false;
    }

private:
    struct OpenContainer {
        ordered_json* value;
        std::unique_ptr<KeyPositions> positions;  // objects past kLinearKeySearchLimit keys only
    };

    // Where the next value goes: the root, the end of the open array, or the entry of the last key.
    template <typename Value>
    ordered_json* place(Value&& value) {
        if (open_.empty()) {
            root_ = ordered_json(std::forward<Value>(value));
            return &root_;
        }
        ordered_json& container = *open_.back().value;
        if (container.is_array()) {
            auto& items = container.get_ref<ordered_json::array_t&>();
            items.emplace_back(std::forward<Value>(value));
            return &items.back();
        }
        *element_ = ordered_json(std::forward<Value>(value));
        return element_;
    }

    template <typename Value>
    bool put(Value&& value) {
        place(std::forward<Value>(value));
        return true;
    }

    void open(ordered_json::value_t type) {
        if (open_.size() >= std::size_t(kMaxJsonNestingDepth)) throw JsonNestingError();
        open_.push_back({place(type), nullptr});
    }

    ordered_json root_;
    std::vector<OpenContainer> open_;
    ordered_json* element_ = nullptr;
    bool allowExceptions_;
    bool errored_ = false;
};

// nlohmann's DOM parser looks each new key of an ordered object up along all the keys before it, so
// an object of n keys took n² / 2 comparisons (150,000 keys: 40 s); this one takes n.
ordered_json parseDocument(std::string_view text, bool allowExceptions) {
    BoundedDocumentBuilder builder(allowExceptions);
    ordered_json::sax_parse(text.begin(), text.end(), &builder);
    if (builder.errored()) return ordered_json(ordered_json::value_t::discarded);
    return std::move(builder.root());
}

}  // namespace

JsonNestingError::JsonNestingError()
    : std::runtime_error("JSON document is nested deeper than " + std::to_string(kMaxJsonNestingDepth) + " levels") {}

ordered_json parseBoundedJson(std::string_view text) {
    try {
        return parseDocument(text, true);
    } catch (const ordered_json::out_of_range& error) {
        // A number too large for a double ("1e999") is bad syntax to every reader, which handles the
        // parser's syntax error and would otherwise meet an error it does not expect.
        throw ordered_json::parse_error::create(101, 0, error.what(), nullptr);
    }
}

ordered_json parseBoundedJsonOrDiscarded(std::string_view text) {
    try {
        return parseDocument(text, false);
    } catch (const JsonNestingError&) {
        return ordered_json(ordered_json::value_t::discarded);
    }
}

}  // namespace kestrovan
