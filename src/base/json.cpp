#include "base/json.h"

#include "base/errors.h"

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

Json jsonParse(const QByteArray& bytes) {
    try {
        return Json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const Json::exception& e) {
        // Not only parse_error: a number beyond a double ("1e400") is out_of_range.
        throw FormatError(QString::fromUtf8(e.what()));
    }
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
