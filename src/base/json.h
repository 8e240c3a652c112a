#pragma once

// Stored documents keep the key order of their format and exact 64-bit
// integers, and a strict reader tells 1 from 1.0.

#include "base/datetime.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelpbox {

using Json = nlohmann::ordered_json;

inline std::string toStd(const QString& s) { return s.toStdString(); }
inline QString fromStd(const std::string& s) { return QString::fromStdString(s); }

// What the reader takes, outside input or its own files alike: no document
// larger than twice the largest index a drive keeps, and no value nested
// deeper than any document of the system goes, so that nothing that walks
// a value (copies, compares, writes) runs out of stack.
inline constexpr qsizetype kJsonMaxBytes = qsizetype(128) << 20;
inline constexpr int kJsonMaxDepth = 64;

// Compact UTF-8, no spaces, key order kept; invalid UTF-8 is replaced, never thrown on.
QByteArray jsonDump(const Json& value);
// Parses a document; fails with FormatError carrying the parser's text, and
// with FormatError before building anything for a document over
// kJsonMaxBytes, or as soon as it nests deeper than kJsonMaxDepth. An object
// with a key twice keeps the later value in the earlier place. A "u" escape
// of half a surrogate pair with no other half (which writers emit for a name
// that was not UTF-8) reads as U+FFFD, as bad UTF-8 is written.
Json jsonParse(const QByteArray& bytes);
// Parses a document that must be an object; a valid document of another kind fails with TypeError.
Json jsonParseObject(const QByteArray& bytes);

// What a reader of a document from outside takes of it, given to the parser
// so that it builds nothing else: a document costs memory for what its reader
// keeps, not for what it holds. A key the shape does not name is dropped with
// its value. A value of another JSON type than the shape's stays as a value
// of its own type with nothing in it (a text as "", a list or an object
// empty), so the reader fails on it as it would have on the whole; a key the
// reader reads as missing when it holds another type becomes null instead.
// A list takes no element after one its reader fails on, as its reader reads
// no further; a list may keep only its last elements and a map only its
// greatest keys.
enum class JsonNeed : std::uint8_t {
    optional, // absent or null reads as none; another type fails the read
    required, // absent, null or another type fails the read
    added,    // absent, null or of another type, anywhere inside: reads as none
};

struct JsonField;

class JsonShape {
public:
    enum class Kind : std::uint8_t { text, integer, boolean, record, list, map };

    static JsonShape text();
    static JsonShape integer(); // a fraction is another type
    static JsonShape boolean();
    // An object of named keys: up to 64.
    static JsonShape record(std::vector<JsonField> fields);
    // Every element must be of `element`'s shape. With `keepLast`, only
    // that many of the last elements are read (trimmed as it is read); an
    // element its reader fails on still fails the list wherever it is.
    static JsonShape list(const JsonShape& element, std::size_t keepLast = 0);
    // An object of any keys, each holding a text or an integer. With
    // `keepGreatest`, only that many keys are read: the greatest in byte
    // order, each with its last value, whatever their order and however often
    // one is given (see jsonGreatestKeys), so that trimming it as it is read
    // keeps what a reader of the whole object keeps.
    static JsonShape map(const JsonShape& value, std::size_t keepGreatest = 0);
    // This record with more fields.
    JsonShape with(const std::vector<JsonField>& more) const;

    Kind kind() const { return kind_; }
    const std::vector<JsonField>& fields() const { return fields_; }
    const JsonShape* element() const { return element_.get(); }
    // Of a list, the last elements kept; of a map, the greatest keys; 0: all.
    std::size_t kept() const { return kept_; }
    std::uint64_t requiredFields() const { return required_; }

private:
    explicit JsonShape(Kind kind);

    Kind kind_;
    std::vector<JsonField> fields_;
    std::shared_ptr<const JsonShape> element_;
    std::size_t kept_ = 0;
    std::uint64_t required_ = 0; // a bit per field
};

struct JsonField {
    std::string key;
    JsonShape shape;
    JsonNeed need = JsonNeed::optional;
};

// Defined once JsonField is complete: they make its list.
inline JsonShape::JsonShape(Kind kind) : kind_(kind) {}
inline JsonShape JsonShape::text() { return JsonShape(Kind::text); }
inline JsonShape JsonShape::integer() { return JsonShape(Kind::integer); }
inline JsonShape JsonShape::boolean() { return JsonShape(Kind::boolean); }

// Parses a document keeping only what `kept` names, with the failures of jsonParse.
Json jsonParse(const QByteArray& bytes, const JsonShape& kept);
Json jsonParseObject(const QByteArray& bytes, const JsonShape& kept);

// The `count` greatest keys of an object in byte order, in the object's own
// order (all of them when it has no more): what a map shape that keeps that
// many reads of it.
std::vector<Json::object_t::const_iterator> jsonGreatestKeys(const Json& object, std::size_t count);

// Whether the document is an object whose key `key`, met before anything the
// parser refuses and at any size or depth, holds the text `value`: the mark
// by which a reader that refuses a document still knows it for its own.
bool jsonCarriesMark(const QByteArray& bytes, const char* key, const char* value);

// Strict field readers: a missing required key or a value of another JSON type
// fails with TypeError; an optional key may be absent or null.
QString jsonString(const Json& object, const char* key);
std::int64_t jsonInt(const Json& object, const char* key);
double jsonNumber(const Json& object, const char* key); // an integer or a fraction
const Json& jsonObject(const Json& object, const char* key);
const Json& jsonArray(const Json& object, const char* key);
DateTime jsonDate(const Json& object, const char* key); // ISO text; a bad text is a FormatError

std::optional<QString> jsonOptString(const Json& object, const char* key);
std::optional<std::int64_t> jsonOptInt(const Json& object, const char* key);
std::optional<bool> jsonOptBool(const Json& object, const char* key);
std::optional<DateTime> jsonOptDate(const Json& object, const char* key);
// The object under `key`, or null when absent or null; another type is a TypeError.
const Json* jsonOptObject(const Json& object, const char* key);

// The value itself must be of the type (for list elements).
QString jsonAsString(const Json& value, const char* what);
std::int64_t jsonAsInt(const Json& value, const char* what);
const Json& jsonAsObject(const Json& value, const char* what);

// Absent-means-none writers.
inline void jsonPutOpt(Json& object, const char* key, const std::optional<QString>& v) {
    if (v)
        object[key] = toStd(*v);
}
inline void jsonPutOpt(Json& object, const char* key, const std::optional<std::int64_t>& v) {
    if (v)
        object[key] = *v;
}

// Null-means-none values, for keys that are always written.
inline Json jsonOrNull(const std::optional<QString>& v) { return v ? Json(toStd(*v)) : Json(nullptr); }
inline Json jsonOrNull(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

// Each record's toJson, in list order.
template <typename List>
Json toJsonList(const List& records) {
    Json list = Json::array();
    for (const auto& r : records)
        list.push_back(r.toJson());
    return list;
}

} // namespace kelpbox
