// The telemetry file reader: the document is decoded as it is read, and the sample lists never exist
// as JSON values. An hour of camera telemetry is some 80 MiB of text holding 1.5 million samples;
// built as a JSON tree first it took seconds and close to a gigabyte.

#include "app/telemetry/telemetry_dataset.h"
#include "app/telemetry/telemetry_document_members.h"

#include "app/util/iso8601_date.h"

#include <QFile>
#include <QString>

#include <array>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;

// ---- Reading the file in chunks, as the JSON reader's input ------------------------------------

class ChunkedFile {
public:
    explicit ChunkedFile(QFile& file) : file_(file), buffer_(1 << 20) { refill(); }

    bool atEnd() const { return at_ == end_; }
    char current() const { return *at_; }
    void advance() {
        if (++at_ == end_) refill();
    }

private:
    void refill() {
        const qint64 n = file_.read(buffer_.data(), static_cast<qint64>(buffer_.size()));
        if (n < 0) {
            throw std::runtime_error("Could not read telemetry file " + file_.fileName().toStdString() + ": " +
                                     file_.errorString().toStdString());
        }
        at_ = buffer_.data();
        end_ = at_ + n;
    }

    QFile& file_;
    std::vector<char> buffer_;
    const char* at_ = nullptr;
    const char* end_ = nullptr;
};

// An input iterator over a ChunkedFile; the default-constructed one is the end.
class ChunkIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    ChunkIterator() = default;
    explicit ChunkIterator(ChunkedFile* file) : file_(file) {}

    char operator*() const { return file_->current(); }
    ChunkIterator& operator++() {
        file_->advance();
        return *this;
    }
    ChunkIterator operator++(int) {
        ChunkIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const ChunkIterator& other) const { return atEnd() == other.atEnd(); }
    bool operator!=(const ChunkIterator& other) const { return !(*this == other); }

private:
    bool atEnd() const { return file_ == nullptr || file_->atEnd(); }
    ChunkedFile* file_ = nullptr;
};

// ---- Sample lists, decoded as they arrive ------------------------------------------------------

// What an entry of a sample list turned out to be. Type errors are kept, not thrown: an entry that
// thinning drops never counted, and the error that wins is the one the document's readers meet first.
enum class EntryKind : uint8_t { sample, notObject, ctsNotNumber, valueNotArray, valueNotNumber };

struct Entry {
    double cts = 0;
    double date = 0;
    std::size_t valueStart = 0;
    uint32_t valueCount = 0;
    EntryKind kind = EntryKind::sample;
    bool hasDate = false;
};

struct DecodedList {
    std::vector<Entry> entries;
    std::vector<double> values;

    void clear() {
        entries.clear();
        values.clear();
    }
};

const char* typeErrorMessage(EntryKind kind) {
    switch (kind) {
    case EntryKind::ctsNotNumber: return "Telemetry sample \"cts\" must be a number";
    case EntryKind::valueNotArray: return "Telemetry sample \"value\" must be an array";
    case EntryKind::valueNotNumber: return "Telemetry sample values must be numbers";
    case EntryKind::sample:
    case EntryKind::notObject: break;
    }
    return "";
}

// The samples of a list; dense streams keep every step-th entry and the last, counting every entry.
std::vector<TelemetryRawSample> samplesOf(const DecodedList& list, bool dense) {
    const std::size_t n = list.entries.size();
    std::size_t step = 1;
    if (dense && n > kDenseStreamLimit) step = (n + kDenseStreamLimit - 1) / kDenseStreamLimit;
    std::vector<TelemetryRawSample> out;
    out.reserve(n / step + 1);
    const auto take = [&](const Entry& entry) {
        if (entry.kind == EntryKind::notObject) return;
        if (entry.kind != EntryKind::sample) throw TelemetryTypeError(typeErrorMessage(entry.kind));
        TelemetryRawSample sample;
        sample.cts = entry.cts;
        const auto first = list.values.begin() + static_cast<std::ptrdiff_t>(entry.valueStart);
        sample.value.assign(first, first + entry.valueCount);
        if (entry.hasDate) sample.date = entry.date;
        out.push_back(std::move(sample));
    };
    std::size_t lastKept = 0;
    for (std::size_t i = 0; i < n; i += step) {
        take(list.entries[i]);
        lastKept = i;
    }
    if (n > 0 && lastKept != n - 1) take(list.entries[n - 1]);
    return out;
}

// ---- The document's events --------------------------------------------------------------------

// The five streams and the repaired GPS, the lists decoded in place.
enum Slot { gpsSlot, acclSlot, gyroSlot, gravSlot, magnSlot, repairedGpsSlot, slotCount };

int streamSlot(const std::string& key) {
    static const std::array<const char*, 5> keys = {"gps", "accl", "gyro", "grav", "magn"};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (key == keys[i]) return static_cast<int>(i);
    }
    return -1;
}

// Receives the reader's events. Everything outside the sample lists is built as JSON values, as the
// whole-document reader would (duplicate keys replace, in place); a sample list leaves an empty array
// there and its entries go to its slot.
class DocumentHandler {
public:
    Json root;
    std::array<DecodedList, slotCount> lists;

    bool null() {
        if (inList_) {
            listNull();
            return true;
        }
        return scalar(Json(nullptr));
    }
    bool boolean(bool v) {
        if (inList_) {
            listOther(nullptr);
            return true;
        }
        return scalar(Json(v));
    }
    bool number_integer(Json::number_integer_t v) { return number(static_cast<double>(v), Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return number(static_cast<double>(v), Json(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return number(v, Json(v)); }
    bool string(Json::string_t& v) {
        if (inList_) {
            listString(v);
            return true;
        }
        return scalar(Json(std::move(v)));
    }
    bool binary(Json::binary_t&) { return true; }  // not produced by the text reader

    bool start_object(std::size_t) {
        if (inList_) {
            listOpen(false);
            return true;
        }
        place(Json::object());
        return true;
    }
    bool key(Json::string_t& k) {
        if (inList_) {
            if (listDepth_ == 2) sampleKey(k);
            return true;
        }
        Json& object = *stack_.back();
        element_ = &object[k];
        keys_.back() = std::move(k);
        return true;
    }
    bool end_object() { return closeContainer(); }
    bool start_array(std::size_t) {
        if (inList_) {
            listOpen(true);
            return true;
        }
        const int slot = listSlotHere();
        place(Json::array());
        if (slot >= 0) {
            // The value stays an empty array: the placeholder of the decoded list.
            stack_.pop_back();
            keys_.pop_back();
            inList_ = &lists[slot];
            inList_->clear();
            listDepth_ = 1;
        }
        return true;
    }
    bool end_array() { return closeContainer(); }

    // Objects and arrays close alike: inside a decoded list the list reader takes it, else the tree pops.
    bool closeContainer() {
        if (inList_) {
            listClose();
            return true;
        }
        stack_.pop_back();
        keys_.pop_back();
        return true;
    }

    // As the whole-document reader: a syntax error is thrown as it is, and so is a number past a
    // double's range ("1e999"), which the parser reports as a range error.
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& ex) {
        if constexpr (std::is_base_of_v<nlohmann::json::out_of_range, Exception>)
            throw nlohmann::json::parse_error::create(101, 0, ex.what(), nullptr);
        else
            throw ex;
    }

private:
    // Where a value goes: the root, the element after a key, or the end of an array.
    Json* place(Json value) {
        Json* at = nullptr;
        if (stack_.empty()) {
            root = std::move(value);
            at = &root;
        } else if (stack_.back()->is_array()) {
            stack_.back()->push_back(std::move(value));
            at = &stack_.back()->back();
        } else {
            *element_ = std::move(value);
            at = element_;
        }
        if (at->is_structured()) {
            stack_.push_back(at);
            keys_.emplace_back();
        }
        return at;
    }
    bool scalar(Json value) {
        place(std::move(value));
        return true;
    }
    bool number(double v, Json value) {
        if (inList_) {
            listNumber(v);
            return true;
        }
        return scalar(std::move(value));
    }

    // The slot of an array about to open here: "streams".<stream> or "repaired"."gps" of the root object.
    int listSlotHere() const {
        if (stack_.size() != 2 || !stack_[0]->is_object() || !stack_[1]->is_object()) return -1;
        const std::string& outer = keys_[0];
        const std::string& inner = keys_[1];
        if (outer == "streams") return streamSlot(inner);
        if (outer == "repaired" && inner == "gps") return repairedGpsSlot;
        return -1;
    }

    // Inside a list: depth 1 is the list, 2 a sample object, 3 the sample's "value" array; deeper
    // values (and whatever an entry that is no sample holds) are only walked through.
    enum class Field { none, cts, value, date };

    void listOpen(bool array) {
        ++listDepth_;
        if (listDepth_ == 2) {
            if (array) {
                pushEntry(EntryKind::notObject);
                skipping_ = true;  // an array entry: nothing in it is read
            } else {
                beginSample();
            }
            return;
        }
        if (skipping_ || listDepth_ > 3) return;
        if (listDepth_ == 3) {
            // A structured value of a sample's field.
            if (field_ == Field::cts) ctsKind_ = EntryKind::ctsNotNumber;
            if (field_ == Field::value) {
                if (array) {
                    valueKind_ = EntryKind::sample;
                    sampleValues_.clear();
                    inValue_ = true;
                } else {
                    valueKind_ = EntryKind::valueNotArray;
                }
            }
            if (field_ == Field::date) hasDate_ = false;
            return;
        }
    }
    void listClose() {
        if (listDepth_ == 4 && inValue_) valueKind_ = EntryKind::valueNotNumber;  // a structured element
        if (listDepth_ == 3) inValue_ = false;
        if (listDepth_ == 2) {
            if (skipping_) {
                skipping_ = false;
            } else {
                endSample();
            }
        }
        if (--listDepth_ == 0) inList_ = nullptr;
    }
    void listNumber(double v) {
        if (listDepth_ == 1) {
            pushEntry(EntryKind::notObject);
        } else if (!skipping_ && listDepth_ == 2) {
            if (field_ == Field::cts) {
                cts_ = v;
                ctsKind_ = EntryKind::sample;
            } else if (field_ == Field::value) {
                valueKind_ = EntryKind::valueNotArray;
            } else if (field_ == Field::date) {
                date_ = v;
                hasDate_ = true;
            }
        } else if (!skipping_ && listDepth_ == 3 && inValue_) {
            sampleValues_.push_back(v);
        }
    }
    void listNull() {
        if (listDepth_ == 1) {
            pushEntry(EntryKind::notObject);
        } else if (!skipping_ && listDepth_ == 2) {
            if (field_ == Field::cts) {
                cts_ = 0;
                ctsKind_ = EntryKind::sample;
            } else if (field_ == Field::value) {
                valueKind_ = EntryKind::sample;
                sampleValues_.clear();
            } else if (field_ == Field::date) {
                hasDate_ = false;
            }
        } else if (!skipping_ && listDepth_ == 3 && inValue_) {
            sampleValues_.push_back(0.0);
        }
    }
    // A text or a boolean: never a number.
    void listOther(const std::string* text) {
        if (listDepth_ == 1) {
            pushEntry(EntryKind::notObject);
        } else if (!skipping_ && listDepth_ == 2) {
            if (field_ == Field::cts) {
                ctsKind_ = EntryKind::ctsNotNumber;
            } else if (field_ == Field::value) {
                valueKind_ = EntryKind::valueNotArray;
            } else if (field_ == Field::date) {
                hasDate_ = false;
                if (text) {
                    if (const auto date = parseIso8601EpochMs(QString::fromStdString(*text))) {
                        date_ = *date;
                        hasDate_ = true;
                    }
                }
            }
        } else if (!skipping_ && listDepth_ == 3 && inValue_) {
            valueKind_ = EntryKind::valueNotNumber;
        }
    }
    void listString(const std::string& v) { listOther(&v); }

    void sampleKey(const std::string& k) {
        field_ = k == "cts" ? Field::cts : k == "value" ? Field::value : k == "date" ? Field::date : Field::none;
        // A repeated key replaces the earlier value.
        if (field_ == Field::cts) {
            cts_ = 0;
            ctsKind_ = EntryKind::sample;
        } else if (field_ == Field::value) {
            valueKind_ = EntryKind::sample;
            sampleValues_.clear();
        } else if (field_ == Field::date) {
            hasDate_ = false;
        }
    }
    void beginSample() {
        field_ = Field::none;
        cts_ = 0;
        hasDate_ = false;
        ctsKind_ = EntryKind::sample;
        valueKind_ = EntryKind::sample;
        sampleValues_.clear();
    }
    void endSample() {
        Entry entry;
        entry.cts = cts_;
        entry.date = date_;
        entry.hasDate = hasDate_;
        // "cts" is read before "value".
        entry.kind = ctsKind_ != EntryKind::sample ? ctsKind_ : valueKind_;
        if (entry.kind == EntryKind::sample) {
            entry.valueStart = inList_->values.size();
            entry.valueCount = static_cast<uint32_t>(sampleValues_.size());
            inList_->values.insert(inList_->values.end(), sampleValues_.begin(), sampleValues_.end());
        }
        inList_->entries.push_back(entry);
        field_ = Field::none;
    }
    void pushEntry(EntryKind kind) {
        Entry entry;
        entry.kind = kind;
        inList_->entries.push_back(entry);
    }

    // JSON values being built, with the last key of each object level ("" for arrays).
    std::vector<Json*> stack_;
    std::vector<std::string> keys_;
    Json* element_ = nullptr;

    DecodedList* inList_ = nullptr;
    int listDepth_ = 0;
    bool skipping_ = false;
    bool inValue_ = false;
    Field field_ = Field::none;
    double cts_ = 0;
    double date_ = 0;
    bool hasDate_ = false;
    EntryKind ctsKind_ = EntryKind::sample;
    EntryKind valueKind_ = EntryKind::sample;
    std::vector<double> sampleValues_;

};

// ---- The quick reader ---------------------------------------------------------------------------

// The documents the extraction tool writes hold plain texts (no escapes, no bytes past ASCII) and
// plain numbers; the quick reader takes exactly those and gives the handler the events the JSON
// reader would, converting numbers with from_chars (the same correctly rounded doubles as strtod).
// Anything else, and every syntax error, makes it give up: the file is then read again by the JSON
// reader, so its results and its errors stay what they are.
class QuickReader {
public:
    QuickReader(ChunkedFile& in, DocumentHandler& handler) : in_(in), handler_(handler) {}

    // False when the document is not one the quick reader takes.
    bool read() {
        // Containers open: true for an object.
        std::vector<bool> open;
        skipSpace();
        if (!value(open)) return false;
        while (!open.empty()) {
            skipSpace();
            if (in_.atEnd()) return false;
            const char c = in_.current();
            const bool inObject = open.back();
            if (c == (inObject ? '}' : ']')) {
                in_.advance();
                open.pop_back();
                if (inObject) handler_.end_object();
                else handler_.end_array();
                continue;
            }
            if (c != ',') return false;
            in_.advance();
            skipSpace();
            if (inObject && !key()) return false;
            if (!value(open)) return false;
        }
        skipSpace();
        return in_.atEnd();
    }

private:
    void skipSpace() {
        while (!in_.atEnd()) {
            const char c = in_.current();
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
            in_.advance();
        }
    }

    // A key and its colon, spaces around.
    bool key() {
        if (!text()) return false;
        handler_.key(text_);
        skipSpace();
        if (in_.atEnd() || in_.current() != ':') return false;
        in_.advance();
        skipSpace();
        return true;
    }

    // One value; an object or array that opens leaves its first member or element read as well.
    bool value(std::vector<bool>& open) {
        for (;;) {
            if (in_.atEnd()) return false;
            const char c = in_.current();
            if (c == '{' || c == '[') {
                in_.advance();
                const bool object = c == '{';
                if (object) handler_.start_object(std::size_t(-1));
                else handler_.start_array(std::size_t(-1));
                skipSpace();
                if (in_.atEnd()) return false;
                if (in_.current() == (object ? '}' : ']')) {
                    in_.advance();
                    if (object) handler_.end_object();
                    else handler_.end_array();
                    return true;
                }
                open.push_back(object);
                if (object && !key()) return false;
                continue;  // the first member's or element's value
            }
            if (c == '"') {
                if (!text()) return false;
                handler_.string(text_);
                return true;
            }
            if (c == 't') return word("true") && handler_.boolean(true);
            if (c == 'f') return word("false") && handler_.boolean(false);
            if (c == 'n') return word("null") && handler_.null();
            return number();
        }
    }

    bool word(const char* w) {
        for (; *w; ++w) {
            if (in_.atEnd() || in_.current() != *w) return false;
            in_.advance();
        }
        return true;
    }

    // A text of printable ASCII without escapes, into text_.
    bool text() {
        if (in_.atEnd() || in_.current() != '"') return false;
        in_.advance();
        text_.clear();
        for (;;) {
            if (in_.atEnd()) return false;
            const auto c = static_cast<unsigned char>(in_.current());
            in_.advance();
            if (c == '"') return true;
            if (c < 0x20 || c >= 0x80 || c == '\\') return false;
            text_.push_back(static_cast<char>(c));
        }
    }

    // A number as the JSON grammar has it: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?. Without a
    // fraction or exponent it is an integer (signed when negative), as the JSON reader reports it.
    bool number() {
        char buffer[64];
        std::size_t n = 0;
        const auto take = [&] {
            if (n == sizeof buffer) return false;
            buffer[n++] = in_.current();
            in_.advance();
            return true;
        };
        const auto at = [&](auto accepts) { return !in_.atEnd() && accepts(in_.current()); };
        const auto digit = [](char c) { return c >= '0' && c <= '9'; };
        const auto digits = [&] {
            if (!at(digit)) return false;
            while (at(digit)) {
                if (!take()) return false;
            }
            return true;
        };
        const bool negative = at([](char c) { return c == '-'; });
        if (negative && !take()) return false;
        if (at([](char c) { return c == '0'; })) {
            if (!take()) return false;
        } else if (!digits()) {
            return false;
        }
        bool integer = true;
        if (at([](char c) { return c == '.'; })) {
            integer = false;
            if (!take() || !digits()) return false;
        }
        if (at([](char c) { return c == 'e' || c == 'E'; })) {
            integer = false;
            if (!take()) return false;
            if (at([](char c) { return c == '+' || c == '-'; }) && !take()) return false;
            if (!digits()) return false;
        }
        const char* first = buffer;
        const char* last = buffer + n;
        if (integer && negative) {
            Json::number_integer_t v = 0;
            const auto [end, error] = std::from_chars(first, last, v);
            if (error != std::errc() || end != last) return false;  // past 64 bits: left to the JSON reader
            return handler_.number_integer(v);
        }
        if (integer) {
            Json::number_unsigned_t v = 0;
            const auto [end, error] = std::from_chars(first, last, v);
            if (error != std::errc() || end != last) return false;
            return handler_.number_unsigned(v);
        }
        double v = 0;
        const auto [end, error] = std::from_chars(first, last, v);
        if (error != std::errc() || end != last) return false;  // out of range: the JSON reader reports it
        return handler_.number_float(v, noText_);
    }

    ChunkedFile& in_;
    DocumentHandler& handler_;
    std::string text_;
    const Json::string_t noText_;
};

// A list where the document has one: decoded when it was an array, else read as the value it is.
std::vector<TelemetryRawSample> listAt(const Json* parent, const char* key, const DecodedList& decoded, bool dense) {
    const Json* value = telemetryMember(parent, key);
    if (value != nullptr && value->is_array()) return samplesOf(decoded, dense);
    return parseRawSampleList(value);
}

}  // namespace

TelemetryDataset parseTelemetryDatasetFromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("Could not read telemetry file " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    }
    auto handler = std::make_unique<DocumentHandler>();
    bool quick = false;
    {
        ChunkedFile input(file);
        quick = QuickReader(input, *handler).read();
    }
    if (!quick) {
        // From the start, with the JSON reader: it checks the UTF-8 of every text it meets, and bytes
        // outside texts are syntax errors.
        handler = std::make_unique<DocumentHandler>();
        if (!file.seek(0)) {
            throw std::runtime_error("Could not read telemetry file " + path.toStdString() + ": " +
                                     file.errorString().toStdString());
        }
        ChunkedFile input(file);
        Json::sax_parse(ChunkIterator(&input), ChunkIterator(), handler.get());
    }
    const Json& document = handler->root;
    if (!document.is_object()) throw TelemetryFormatError("Invalid telemetry JSON payload.");
    if (const auto error = document.find("error"); error != document.end() && error->is_boolean() && error->get<bool>()) {
        throw std::runtime_error("Telemetry extraction reported an error.");
    }
    // In the order the document reader takes them, so the same type error wins.
    const Json* streams = telemetryObjectMember(document, "streams", "streams");
    const Json* video = telemetryObjectMember(document, "video", "video");
    const Json* repaired = telemetryObjectMember(document, "repaired", "repaired");
    const auto& lists = handler->lists;
    auto gps = listAt(streams, "gps", lists[gpsSlot], false);
    auto accl = listAt(streams, "accl", lists[acclSlot], true);
    auto gyro = listAt(streams, "gyro", lists[gyroSlot], true);
    auto grav = listAt(streams, "grav", lists[gravSlot], true);
    auto magn = listAt(streams, "magn", lists[magnSlot], true);
    auto repairedGps = listAt(repaired, "gps", lists[repairedGpsSlot], false);
    std::optional<TelemetryRepairSummary> summary;
    if (const auto* s = telemetryMember(repaired, "summary")) summary = TelemetryRepairSummary::fromJson(*s);
    const double duration = telemetryNumberOr(video, "duration", 0.0);
    const double frameRate = telemetryNumberOr(video, "frameRate", 30.0);
    return TelemetryDataset::fromStreams(duration, frameRate, std::move(gps), std::move(accl), std::move(gyro),
                                         std::move(grav), std::move(magn), std::move(repairedGps), std::move(summary));
}

}  // namespace kestrovan
