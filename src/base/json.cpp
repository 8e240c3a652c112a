#include "base/json.h"

#include "base/errors.h"

#include <algorithm>
#include <bit>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelpbox {
namespace {

// The bytes of a document as the parser reads them: a type of its own, so
// that the parser's reading of them (below) is this file's alone. An escape
// of half a surrogate pair without its other half, which the library
// refuses, is given to it as the escape of U+FFFD: a name that a writer
// could not put in UTF-8 costs its odd character, never the document.
class DocumentInput {
public:
    using char_type = char;

    explicit DocumentInput(const QByteArray& bytes) : at_(bytes.constBegin()), end_(bytes.constEnd()) {}

    std::char_traits<char>::int_type get_character() {
        if (at_ == end_)
            return std::char_traits<char>::eof();
        char c = *at_++;
        if (replaced_ > 0) {
            c = "fffd"[4 - replaced_];
            --replaced_;
        } else if (escaped_) {
            escaped_ = false;
            if (c == 'u')
                surrogate();
        } else if (c == '\\') {
            escaped_ = true;
        }
        return std::char_traits<char>::to_int_type(c);
    }

private:
    // The four hex digits at `p`, or -1.
    int unit(const char* p) const {
        if (end_ - p < 4)
            return -1;
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = p[i];
            const int digit = h >= '0' && h <= '9' ? h - '0'
                              : h >= 'a' && h <= 'f' ? h - 'a' + 10
                              : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return -1;
            value = value * 16 + digit;
        }
        return value;
    }

    // After the "u" of an escape: whether its digits are half a pair alone.
    void surrogate() {
        if (lowHalf_) {
            lowHalf_ = false; // the second half of a pair read whole
            return;
        }
        const int first = unit(at_);
        if (first < 0xd800 || first > 0xdfff)
            return;
        if (first <= 0xdbff && end_ - at_ >= 10 && at_[4] == '\\' && at_[5] == 'u') {
            const int second = unit(at_ + 6);
            if (second >= 0xdc00 && second <= 0xdfff) {
                lowHalf_ = true;
                return;
            }
        }
        replaced_ = 4;
    }

    const char* at_;
    const char* end_;
    bool escaped_ = false; // the last character began an escape
    bool lowHalf_ = false; // the next "u" escape is the second half of a pair
    int replaced_ = 0;     // hex digits still to give as those of U+FFFD
};

} // namespace
} // namespace kelpbox

// The library's lexer keeps every character read since the last text, number
// or literal, only to quote it in an error message: a document of brackets,
// commas and spaces alone would be copied whole. Reading a document it keeps
// the last few hundred, as its own reading of a character does otherwise.
static_assert(NLOHMANN_JSON_VERSION_MAJOR == 3 && NLOHMANN_JSON_VERSION_MINOR == 11,
              "the lexer's members named here are those of nlohmann/json 3.11");

template <>
inline auto nlohmann::detail::lexer<kelpbox::Json, kelpbox::DocumentInput>::get() -> char_int_type {
    constexpr std::size_t kQuoted = 256;
    ++position.chars_read_total;
    ++position.chars_read_current_line;
    if (next_unget)
        next_unget = false;
    else
        current = ia.get_character();
    if (current != std::char_traits<char_type>::eof()) {
        if (token_string.size() >= 2 * kQuoted)
            token_string.erase(token_string.begin(), token_string.end() - kQuoted);
        token_string.push_back(std::char_traits<char_type>::to_char_type(current));
    }
    if (current == '\n') {
        ++position.lines_read;
        position.chars_read_current_line = 0;
    }
    return current;
}

namespace kelpbox {

namespace {

// Parses `bytes` into `sax`, bounded like every document the system reads.
template <typename Sax>
void parseInto(const QByteArray& bytes, Sax* sax) {
    if (bytes.size() > kJsonMaxBytes)
        throw FormatError(QStringLiteral("JSON document of %1 bytes, over the %2 taken").arg(bytes.size()).arg(kJsonMaxBytes));
    nlohmann::detail::parser<Json, DocumentInput>(DocumentInput(bytes)).sax_parse(sax);
}

const char* typeName(const Json& v) {
    if (v.is_number_integer())
        return "int";
    if (v.is_number_float())
        return "double";
    if (v.is_string())
        return "String";
    if (v.is_boolean())
        return "bool";
    if (v.is_null())
        return "Null";
    if (v.is_array())
        return "List";
    return "Map";
}

[[noreturn]] void wrongType(const Json& v, const char* expected, const char* key) {
    throw TypeError(QStringLiteral("type '%1' is not a subtype of type '%2' of '%3'")
                        .arg(QLatin1String(typeName(v)), QLatin1String(expected), QLatin1String(key)));
}

const Json& field(const Json& object, const char* key, const char* expected) {
    if (!object.is_object())
        wrongType(object, "Map", key);
    auto it = object.find(key);
    if (it == object.end()) {
        static const Json null;
        wrongType(null, expected, key);
    }
    return *it;
}

const Json* optField(const Json& object, const char* key) {
    if (!object.is_object())
        wrongType(object, "Map", key);
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

} // namespace

QByteArray jsonDump(const Json& value) {
    const std::string s = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(s.data(), qsizetype(s.size()));
}

namespace {

// Up to this many keys an object is scanned for a key seen before; past it, hashed.
constexpr std::size_t kScannedKeys = 16;

using Places = std::unordered_map<std::string, std::size_t>; // of a large object's keys

// A key seen before keeps its place and takes the later value, as the library
// reads it. The library's own builder finds each key of an ordered object by
// scanning the keys before it, which makes an object of many keys cost their
// square; here a large object finds its keys through a hash.
void insert(Json::object_t& object, Places& places, std::string& key, Json value) {
    if (object.size() < kScannedKeys) {
        for (auto& [k, old] : object) {
            if (k == key) {
                old = std::move(value);
                return;
            }
        }
    } else {
        if (places.empty())
            for (std::size_t i = 0; i < object.size(); ++i)
                places.emplace((object.begin() + std::ptrdiff_t(i))->first, i);
        const auto [place, fresh] = places.try_emplace(key, object.size());
        if (!fresh) {
            (object.begin() + std::ptrdiff_t(place->second))->second = std::move(value);
            return;
        }
    }
    object.Container::emplace_back(std::move(key), std::move(value));
}

// The least of the `count` greatest keys of an object of more (its keys are
// distinct): the keys kept are those not below it.
std::string leastKept(const Json::object_t& object, std::size_t count) {
    std::vector<const std::string*> keys;
    keys.reserve(object.size());
    for (const auto& entry : object)
        keys.push_back(&entry.first);
    const auto at = keys.begin() + std::ptrdiff_t(count - 1);
    std::nth_element(keys.begin(), at, keys.end(), [](const std::string* a, const std::string* b) { return *a > *b; });
    return **at;
}

[[noreturn]] void tooDeep() {
    throw FormatError(QStringLiteral("JSON nested deeper than %1 levels").arg(kJsonMaxDepth));
}

// The value types the parser's event handlers name.
struct SaxTypes {
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;
};

// Builds the tree as the parser reads it, bounded in depth.
class TreeBuilder : public SaxTypes {
public:
    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t&) { return put(Json(value)); }
    bool string(string_t& value) { return put(Json(std::move(value))); }
    bool binary(binary_t& value) { return put(Json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(string_t& key) {
        levels_.back().key = std::move(key);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    // Not only parse_error: a number beyond a double ("1e400") is out_of_range.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        throw FormatError(QString::fromUtf8(e.what()));
    }

    Json take() { return std::move(root_); }

private:
    struct Level {
        Json value;
        std::string key;
        Places places;
    };

    bool open(Json value) {
        if (levels_.size() >= std::size_t(kJsonMaxDepth))
            tooDeep();
        levels_.push_back(Level{std::move(value), {}, {}});
        return true;
    }

    bool close() {
        Json done = std::move(levels_.back().value);
        levels_.pop_back();
        return put(std::move(done));
    }

    bool put(Json value) {
        if (levels_.empty()) {
            root_ = std::move(value);
            return true;
        }
        Level& level = levels_.back();
        if (level.value.is_array())
            level.value.get_ref<Json::array_t&>().push_back(std::move(value));
        else
            insert(level.value.get_ref<Json::object_t&>(), level.places, level.key, std::move(value));
        return true;
    }

    std::vector<Level> levels_;
    Json root_;
};

// Builds only what a shape keeps (see JsonShape). What it drops it still
// reads through, counting its depth, so a document is refused or taken as
// by TreeBuilder.
class KeptTreeBuilder : public SaxTypes {
public:
    explicit KeptTreeBuilder(const JsonShape& root) : rootShape_(&root) {}

    bool null() { return scalar(Json(nullptr)); }
    bool boolean(bool value) { return scalar(Json(value)); }
    bool number_integer(number_integer_t value) { return scalar(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return scalar(Json(value)); }
    bool number_float(number_float_t value, const string_t&) { return scalar(Json(value)); }
    bool string(string_t& value) {
        if (skipped_ > 0)
            return true;
        return scalar(Json(std::move(value)));
    }
    bool binary(binary_t&) { return scalar(Json(nullptr)); } // never in JSON text
    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool key(string_t& key) {
        if (skipped_ > 0)
            return true;
        Level& level = levels_.back();
        if (level.shape->kind() == JsonShape::Kind::record) {
            // Written in the order of its fields, a record's next key is
            // most often the field after the last one read.
            const auto& fields = level.shape->fields();
            const std::size_t count = fields.size();
            level.field = -1;
            for (std::size_t n = 0, i = level.next; n < count; ++n, i = i + 1 == count ? 0 : i + 1)
                if (fields[i].key == key) {
                    level.field = int(i);
                    level.next = i + 1 == count ? 0 : i + 1;
                    break;
                }
            if (level.field < 0)
                return true; // dropped with its value
        }
        level.key = std::move(key);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        throw FormatError(QString::fromUtf8(e.what()));
    }

    Json take() { return std::move(root_); }

private:
    // Where the next value goes, and what it must be there.
    struct Slot {
        const JsonShape* shape = nullptr; // none: the value is dropped
        JsonNeed need = JsonNeed::optional;
    };

    struct Level {
        Json value;
        const JsonShape* shape;
        JsonNeed need; // of this value where it goes
        std::string key;
        Places places;
        int field = -1;             // of a record: the field of the key read last, -1 when dropped
        std::size_t next = 0;       // of a record: the field looked for first
        std::uint64_t present = 0;  // of a record: its fields given
        std::uint64_t failing = 0;  // of a record: its fields holding what their reader fails on
        bool full = false;          // of a list: an element its reader fails on is in it
        std::size_t room = 0;       // of a list: room for the keys of its last record
    };

    Slot slot() const {
        if (levels_.empty())
            return {rootShape_, JsonNeed::optional};
        const Level& level = levels_.back();
        switch (level.shape->kind()) {
        case JsonShape::Kind::record:
            if (level.field < 0)
                return {};
            return {&level.shape->fields()[std::size_t(level.field)].shape,
                    level.shape->fields()[std::size_t(level.field)].need};
        case JsonShape::Kind::list:
            if (level.full)
                return {};
            return {level.shape->element(), JsonNeed::required};
        default:
            return {level.shape->element(), JsonNeed::required};
        }
    }

    static bool fits(const Json& value, JsonShape::Kind kind) {
        switch (kind) {
        case JsonShape::Kind::text: return value.is_string();
        case JsonShape::Kind::integer: return value.is_number_integer();
        case JsonShape::Kind::boolean: return value.is_boolean();
        case JsonShape::Kind::list: return value.is_array();
        default: return value.is_object();
        }
    }

    // A value of the wrong type, as its reader still sees it: of its own type, with nothing in it.
    static Json emptied(Json value) {
        if (value.is_string())
            return Json(std::string());
        return value;
    }

    bool scalar(Json value) {
        if (skipped_ > 0)
            return true;
        const Slot to = slot();
        if (!to.shape)
            return true;
        if (value.is_null())
            return put(std::move(value), to.need, to.need == JsonNeed::required);
        if (fits(value, to.shape->kind()))
            return put(std::move(value), to.need, false);
        return put(emptied(std::move(value)), to.need, true);
    }

    bool open(Json::value_t type) {
        if (levels_.size() + skipped_ >= std::size_t(kJsonMaxDepth))
            tooDeep();
        if (skipped_ > 0) {
            ++skipped_;
            return true;
        }
        const Slot to = slot();
        if (!to.shape) {
            skipped_ = 1;
            return true;
        }
        Json value(type);
        if (!fits(value, to.shape->kind())) {
            put(std::move(value), to.need, true);
            skipped_ = 1;
            return true;
        }
        // A record of a list most often has as many keys as the one before:
        // room for them from the start spares growing it, which copies every
        // key and value in it (a key cannot be moved).
        if (type == Json::value_t::object && !levels_.empty() && levels_.back().room > 0)
            value.get_ref<Json::object_t&>().reserve(levels_.back().room);
        levels_.push_back(Level{std::move(value), to.shape, to.need, {}, {}});
        return true;
    }

    bool close() {
        if (skipped_ > 0) {
            --skipped_;
            return true;
        }
        Level& level = levels_.back();
        bool failing = false;
        switch (level.shape->kind()) {
        case JsonShape::Kind::record:
            failing = ((level.shape->requiredFields() & ~level.present) | level.failing) != 0;
            break;
        case JsonShape::Kind::list:
            failing = level.full;
            keepLast(level.value.get_ref<Json::array_t&>(), level.shape->kept());
            break;
        default: {
            auto& object = level.value.get_ref<Json::object_t&>();
            keepGreatest(level, object, level.shape->kept());
            const JsonShape::Kind kind = level.shape->element()->kind();
            for (const auto& entry : object)
                if (!fits(entry.second, kind)) {
                    failing = true;
                    break;
                }
        }
        }
        Json done = std::move(level.value);
        const JsonNeed need = level.need;
        levels_.pop_back();
        return put(std::move(done), need, failing);
    }

    // Drops all but the last `count` elements of a list, when it keeps a count.
    static void keepLast(Json::array_t& list, std::size_t count) {
        if (count == 0 || list.size() <= count)
            return;
        list.erase(list.begin(), list.begin() + std::ptrdiff_t(list.size() - count));
    }

    // Drops all but the `count` greatest keys of a map, when it keeps a count.
    // A key dropped is below `count` others, and stays so however the map
    // goes on: given again, it is dropped again, and what is kept is what
    // jsonGreatestKeys keeps of the whole object.
    static void keepGreatest(Level& level, Json::object_t& object, std::size_t count) {
        if (count == 0 || object.size() <= count)
            return;
        const std::string least = leastKept(object, count);
        Json::object_t kept;
        kept.reserve(2 * count);
        for (auto& [key, value] : object)
            if (key >= least)
                kept.Container::emplace_back(key, std::move(value));
        object = std::move(kept);
        level.places.clear();
    }

    // `failing`: the value's reader fails on it.
    bool put(Json value, JsonNeed need, bool failing) {
        if (failing && need == JsonNeed::added) {
            value = Json(nullptr);
            failing = false;
        }
        if (levels_.empty()) {
            root_ = std::move(value);
            return true;
        }
        Level& level = levels_.back();
        switch (level.shape->kind()) {
        case JsonShape::Kind::list:
            // As much as growing one key at a time gives, so a list of
            // records takes no more than before.
            if (value.is_object())
                level.room = std::bit_ceil(value.get_ref<const Json::object_t&>().size());
            level.value.get_ref<Json::array_t&>().push_back(std::move(value));
            level.full = failing;
            // Trimmed now and then: a quarter more than the count kept at
            // most, as an element may cost far more than its text.
            if (const std::size_t kept = level.shape->kept(); kept > 0 && level.value.size() >= kept + kept / 4 + 1)
                keepLast(level.value.get_ref<Json::array_t&>(), kept);
            break;
        case JsonShape::Kind::record: {
            const std::uint64_t bit = std::uint64_t(1) << level.field;
            auto& object = level.value.get_ref<Json::object_t&>();
            if (level.present & bit)
                insert(object, level.places, level.key, std::move(value));
            else
                object.Container::emplace_back(std::move(level.key), std::move(value)); // a key not seen before
            level.present |= bit;
            level.failing = failing ? level.failing | bit : level.failing & ~bit;
            level.field = -1;
            break;
        }
        default: {
            auto& object = level.value.get_ref<Json::object_t&>();
            insert(object, level.places, level.key, std::move(value));
            // Trimmed now and then: twice the count kept at most.
            if (level.shape->kept() > 0 && object.size() >= 2 * level.shape->kept())
                keepGreatest(level, object, level.shape->kept());
        }
        }
        return true;
    }

    const JsonShape* rootShape_;
    std::vector<Level> levels_;
    std::size_t skipped_ = 0; // depth inside a value that is dropped, 0 when none
    Json root_;
};

Json asObject(Json value) {
    if (!value.is_object())
        wrongType(value, "Map<String, dynamic>", "document");
    return value;
}

} // namespace

JsonShape JsonShape::record(std::vector<JsonField> fields) {
    JsonShape shape(Kind::record);
    shape.fields_ = std::move(fields);
    Q_ASSERT(shape.fields_.size() <= 64);
    for (std::size_t i = 0; i < shape.fields_.size(); ++i)
        if (shape.fields_[i].need == JsonNeed::required)
            shape.required_ |= std::uint64_t(1) << i;
    return shape;
}

JsonShape JsonShape::list(const JsonShape& element, std::size_t keepLast) {
    JsonShape shape(Kind::list);
    shape.element_ = std::make_shared<const JsonShape>(element);
    shape.kept_ = keepLast;
    return shape;
}

JsonShape JsonShape::map(const JsonShape& value, std::size_t keepGreatest) {
    Q_ASSERT(value.kind() == Kind::text || value.kind() == Kind::integer);
    JsonShape shape(Kind::map);
    shape.element_ = std::make_shared<const JsonShape>(value);
    shape.kept_ = keepGreatest;
    return shape;
}

JsonShape JsonShape::with(const std::vector<JsonField>& more) const {
    std::vector<JsonField> all = fields_;
    all.insert(all.end(), more.begin(), more.end());
    return record(std::move(all));
}

Json jsonParse(const QByteArray& bytes) {
    TreeBuilder builder;
    parseInto(bytes, &builder);
    return builder.take();
}

Json jsonParse(const QByteArray& bytes, const JsonShape& kept) {
    KeptTreeBuilder builder(kept);
    parseInto(bytes, &builder);
    return builder.take();
}

Json jsonParseObject(const QByteArray& bytes, const JsonShape& kept) { return asObject(jsonParse(bytes, kept)); }

Json jsonParseObject(const QByteArray& bytes) { return asObject(jsonParse(bytes)); }

std::vector<Json::object_t::const_iterator> jsonGreatestKeys(const Json& object, std::size_t count) {
    const auto& entries = object.get_ref<const Json::object_t&>();
    std::vector<Json::object_t::const_iterator> out;
    if (entries.size() <= count) {
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            out.push_back(it);
        return out;
    }
    if (count == 0)
        return out;
    const std::string least = leastKept(entries, count);
    out.reserve(count);
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        if (it->first >= least)
            out.push_back(it);
    return out;
}

namespace {

// Reads a document through, building nothing, until the root object's key
// holds the text looked for, or the parser refuses what follows.
class MarkFinder : public SaxTypes {
public:
    MarkFinder(const char* key, const char* value) : key_(key), value_(value) {}

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(number_integer_t) { return scalar(); }
    bool number_unsigned(number_unsigned_t) { return scalar(); }
    bool number_float(number_float_t, const string_t&) { return scalar(); }
    bool binary(binary_t&) { return scalar(); }
    bool string(string_t& value) {
        if (depth_ == 1 && atKey_ && value == value_) {
            found_ = true;
            return false; // no need to read on
        }
        return scalar();
    }
    bool start_object(std::size_t) {
        atKey_ = false;
        ++depth_;
        return true;
    }
    bool key(string_t& key) {
        atKey_ = depth_ == 1 && key == key_;
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) {
        atKey_ = false;
        ++depth_;
        return depth_ > 1; // a list as the document is no object
    }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    bool found() const { return found_; }

private:
    bool scalar() {
        atKey_ = false;
        return depth_ > 0; // a scalar as the document is no object
    }
    bool close() {
        atKey_ = false;
        --depth_;
        return true;
    }

    const char* key_;
    const char* value_;
    std::size_t depth_ = 0;
    bool atKey_ = false;
    bool found_ = false;
};

} // namespace

bool jsonCarriesMark(const QByteArray& bytes, const char* key, const char* value) {
    MarkFinder finder(key, value);
    nlohmann::detail::parser<Json, DocumentInput>(DocumentInput(bytes)).sax_parse(&finder);
    return finder.found();
}

QString jsonAsString(const Json& v, const char* what) {
    if (!v.is_string())
        wrongType(v, "String", what);
    return fromStd(v.get_ref<const std::string&>());
}

std::int64_t jsonAsInt(const Json& v, const char* what) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            wrongType(v, "int", what);
        return v.get<std::int64_t>();
    }
    wrongType(v, "int", what);
}

const Json& jsonAsObject(const Json& v, const char* what) {
    if (!v.is_object())
        wrongType(v, "Map<String, dynamic>", what);
    return v;
}

QString jsonString(const Json& o, const char* key) { return jsonAsString(field(o, key, "String"), key); }

std::int64_t jsonInt(const Json& o, const char* key) { return jsonAsInt(field(o, key, "int"), key); }

double jsonNumber(const Json& o, const char* key) {
    const Json& v = field(o, key, "num");
    if (!v.is_number())
        wrongType(v, "num", key);
    return v.get<double>();
}

const Json& jsonObject(const Json& o, const char* key) {
    return jsonAsObject(field(o, key, "Map<String, dynamic>"), key);
}

const Json& jsonArray(const Json& o, const char* key) {
    const Json& v = field(o, key, "List<dynamic>");
    if (!v.is_array())
        wrongType(v, "List<dynamic>", key);
    return v;
}

DateTime jsonDate(const Json& o, const char* key) { return parseIso8601(jsonString(o, key)); }

std::optional<QString> jsonOptString(const Json& o, const char* key) {
    if (auto* v = optField(o, key))
        return jsonAsString(*v, key);
    return std::nullopt;
}

std::optional<std::int64_t> jsonOptInt(const Json& o, const char* key) {
    if (auto* v = optField(o, key))
        return jsonAsInt(*v, key);
    return std::nullopt;
}

std::optional<bool> jsonOptBool(const Json& o, const char* key) {
    if (auto* v = optField(o, key)) {
        if (!v->is_boolean())
            wrongType(*v, "bool?", key);
        return v->get<bool>();
    }
    return std::nullopt;
}

std::optional<DateTime> jsonOptDate(const Json& o, const char* key) {
    if (auto s = jsonOptString(o, key))
        return parseIso8601(*s);
    return std::nullopt;
}

const Json* jsonOptObject(const Json& o, const char* key) {
    if (auto* v = optField(o, key))
        return &jsonAsObject(*v, key);
    return nullptr;
}

} // namespace kelpbox
