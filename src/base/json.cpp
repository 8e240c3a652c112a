#include "base/json.h"

#include "base/errors.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace kelpbox {

namespace {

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

// Builds the tree as the parser reads it, bounded in depth. The library's own
// builder finds each key of an ordered object by scanning the keys before it,
// which makes an object of many keys cost their square; here a large object
// finds its keys through a hash.
class TreeBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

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
    // Up to this many keys an object is scanned; past it, hashed.
    static constexpr std::size_t kScannedKeys = 16;

    struct Level {
        Json value;
        std::string key;
        std::unordered_map<std::string, std::size_t> places; // of a large object's keys
    };

    bool open(Json value) {
        if (levels_.size() >= std::size_t(kJsonMaxDepth))
            throw FormatError(QStringLiteral("JSON nested deeper than %1 levels").arg(kJsonMaxDepth));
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
            insert(level, std::move(value));
        return true;
    }

    // A key seen before keeps its place and takes the later value, as the library reads it.
    static void insert(Level& level, Json value) {
        auto& object = level.value.get_ref<Json::object_t&>();
        if (object.size() < kScannedKeys) {
            for (auto& [key, old] : object) {
                if (key == level.key) {
                    old = std::move(value);
                    return;
                }
            }
        } else {
            if (level.places.empty())
                for (std::size_t i = 0; i < object.size(); ++i)
                    level.places.emplace((object.begin() + std::ptrdiff_t(i))->first, i);
            const auto [place, fresh] = level.places.try_emplace(level.key, object.size());
            if (!fresh) {
                (object.begin() + std::ptrdiff_t(place->second))->second = std::move(value);
                return;
            }
        }
        object.Container::emplace_back(std::move(level.key), std::move(value));
    }

    std::vector<Level> levels_;
    Json root_;
};

} // namespace

Json jsonParse(const QByteArray& bytes) {
    if (bytes.size() > kJsonMaxBytes)
        throw FormatError(QStringLiteral("JSON document of %1 bytes, over the %2 taken").arg(bytes.size()).arg(kJsonMaxBytes));
    TreeBuilder builder;
    Json::sax_parse(bytes.constBegin(), bytes.constEnd(), &builder);
    return builder.take();
}

Json jsonParseObject(const QByteArray& bytes) {
    Json v = jsonParse(bytes);
    if (!v.is_object())
        wrongType(v, "Map<String, dynamic>", "document");
    return v;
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
