/*
 * Checks JSON writing, the strict typed readers, and parsing with and without a shape. Malformed
 * or oversized text must fail as a FormatError, while well-formed JSON of the wrong type fails as
 * a TypeError. A shape makes the parser drop or empty what a reader would not use, yet it must
 * refuse the same malformed documents as the whole parse. Expected results are often compared as
 * dumped text, which checks key order along with the values.
 */
#include "base/errors.h"
#include "base/json.h"

#include <gtest/gtest.h>

using namespace kelpbox;

namespace {

TEST(JsonTest, KeepsKeyOrderAnd64BitIntegersExactly) {
    Json j = Json::object();
    j["z"] = 1;
    // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal
    // before the minus is applied.
    j["a"] = std::int64_t(-9'223'372'036'854'775'807LL - 1);
    j["m"] = std::int64_t(9'007'199'254'740'993LL); // not representable as a double
    j["s"] = "é/\"\n";
    EXPECT_EQ(jsonDump(j).toStdString(),
              R"({"z":1,"a":-9223372036854775808,"m":9007199254740993,"s":"é/\"\n"})");
    const Json back = jsonParse(jsonDump(j));
    EXPECT_EQ(jsonInt(back, "m"), 9'007'199'254'740'993LL);
    EXPECT_EQ(jsonInt(back, "a"), INT64_MIN);
    // Insertion order survives the round trip; an object sorted by key would begin with "a".
    EXPECT_EQ(back.begin().key(), "z");
}

TEST(JsonTest, StrictReadersRejectWrongTypes) {
    // The value of "big" is 2^64 - 1, which fits an unsigned 64-bit integer but not a signed one.
    const Json j = jsonParse(R"({"int":1,"frac":1.0,"str":"x","null":null,"big":18446744073709551615})");
    EXPECT_EQ(jsonInt(j, "int"), 1);
    EXPECT_THROW(jsonInt(j, "frac"), TypeError) << "1.0 where an integer belongs";
    EXPECT_THROW(jsonInt(j, "str"), TypeError);
    EXPECT_THROW(jsonInt(j, "missing"), TypeError);
    EXPECT_THROW(jsonInt(j, "big"), TypeError) << "beyond 64-bit signed";
    EXPECT_THROW(jsonString(j, "null"), TypeError);
    // An optional key may be null or absent with the same result; a value of another type still
    // throws.
    EXPECT_EQ(jsonOptString(j, "null"), std::nullopt);
    EXPECT_EQ(jsonOptString(j, "missing"), std::nullopt);
    EXPECT_THROW(jsonOptString(j, "int"), TypeError) << "a mistyped optional key fails";
    EXPECT_DOUBLE_EQ(jsonNumber(j, "frac"), 1.0);
}

TEST(JsonTest, ParseFailuresAreFormatErrors) {
    EXPECT_THROW(jsonParse("{"), FormatError);
    // A lone 0xFF byte is not valid UTF-8.
    EXPECT_THROW(jsonParse("\xff"), FormatError);
    EXPECT_THROW(jsonParse("1e400"), FormatError) << "beyond a double";
    EXPECT_THROW(jsonParse("[-1e999]"), FormatError) << "beyond a double, nested";
    // This text parses; it fails because its top level is an array and not an object.
    EXPECT_THROW(jsonParseObject("[1]"), TypeError);
}

// Documents built to hurt: nested deeper than any document of the system
// goes, or larger than any it keeps, are refused before they are built.
TEST(JsonTest, DepthAndSizeAreBounded) {
    const struct {
        const char* name;
        const char* open;
        const char* inside;
        const char* close;
    } shapes[] = {{"arrays", "[", "", "]"}, {"objects", R"({"a":)", "0", "}"}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        // Builds depth levels around the innermost text: a depth of 2 gives [[]] or {"a":{"a":0}}.
        // The objects need the 0 because a key must have a value.
        const auto nested = [&](int depth) {
            return QByteArray(shape.open).repeated(depth) + shape.inside + QByteArray(shape.close).repeated(depth);
        };
        // The limit itself is allowed; one level more is refused.
        EXPECT_NO_THROW(jsonParse(nested(kJsonMaxDepth)));
        EXPECT_THROW(jsonParse(nested(kJsonMaxDepth + 1)), FormatError);
        EXPECT_THROW(jsonParse(nested(100'000)), FormatError);
    }
    QByteArray padded(kJsonMaxBytes + 1, ' ');
    // A zero followed by spaces is valid JSON, so the size, one byte over the limit, is the sole
    // reason to refuse it.
    padded[0] = '0';
    EXPECT_THROW(jsonParse(padded), FormatError);
}

// A large object is read in one pass, its keys in order; a key given twice
// keeps its first place and the later value, as the library reads it.
TEST(JsonTest, ObjectsOfManyKeysKeepTheirOrder) {
    for (const int keys : {3, 5'000}) {
        SCOPED_TRACE(keys);
        QByteArray text = "{";
        // Leaves a trailing comma, after which the two repeated keys are appended.
        for (int i = 0; i < keys; ++i)
            text += "\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i) + ",";
        text += R"("k1":"again","k0":"last"})";
        const Json read = jsonParse(text);
        // The repeated keys add no entries: with 3 keys the text has five pairs but the object has
        // three.
        ASSERT_EQ(read.size(), std::size_t(keys));
        EXPECT_EQ(read.begin().key(), "k0");
        EXPECT_EQ(read["k0"], "last");
        EXPECT_EQ(std::next(read.begin()).key(), "k1");
        EXPECT_EQ(read["k1"], "again");
        EXPECT_EQ(read["k2"], 2);
        EXPECT_EQ(read, Json::parse(text.constBegin(), text.constEnd())) << "the library reads it the same";
    }
}

// A reader's shape: the parser keeps only what the shape names, and what it
// keeps fails the reader where the whole would have.
const JsonShape& sampleShape() {
    static const JsonShape shape = [] {
        using S = JsonShape;
        // An element without an integer "id" fails its reader; "on" may be absent.
        const S item = S::record({{"id", S::integer(), JsonNeed::required}, {"on", S::boolean()}});
        // The needs differ in what a mistyped value leaves: "tags" given as a string becomes an
        // empty string, while "notes", an added key, becomes null. The numbers bound what is kept:
        // three keys of "seen" and two elements of "recent".
        return S::record({{"name", S::text(), JsonNeed::required},
                          {"count", S::integer()},
                          {"tags", S::list(S::text())},
                          {"notes", S::list(S::text()), JsonNeed::added},
                          {"note", S::text(), JsonNeed::added},
                          {"items", S::list(item)},
                          {"seen", S::map(S::integer(), 3)},
                          {"recent", S::list(S::text(), 2)}});
    }();
    return shape;
}

TEST(JsonTest, AShapeKeepsOnlyWhatItNames) {
    // Each row gives a document and the exact text left of it. In the trimmed map, a6 to a8 are
    // the three greatest keys; a6 has its later value -6, and a8, a string where an integer
    // belongs, is emptied. Kept keys stay in document order, so z, y, x is not sorted.
    const struct {
        const char* name;
        const char* document;
        const char* kept;
    } cases[] = {
        {"unknown keys, at any depth", R"({"name":"a","x":[[1],{"y":2}],"items":[{"id":1,"z":{"w":[]}}]})",
         R"({"name":"a","items":[{"id":1}]})"},
        {"values of another type, emptied", R"({"name":["a",["b"]],"count":{"a":1},"tags":"long text","items":7})",
         R"({"name":[],"count":{},"tags":"","items":7})"},
        {"scalars of another type", R"({"name":5,"count":1.5,"tags":true,"items":null})",
         R"({"name":5,"count":1.5,"tags":true,"items":null})"},
        {"null where a value is needed", R"({"name":null,"tags":[null,"a"]})", R"({"name":null,"tags":[null]})"},
        {"a list ends at an element its reader fails on", R"({"tags":["a",1,"b"],"items":[{"id":1},{"on":true},{"id":3}]})",
         R"({"tags":["a",1],"items":[{"id":1},{"on":true}]})"},
        {"an element is judged when it ends", R"({"items":[{"id":"x","id":2},{"id":3,"on":1,"on":false}]})",
         R"({"items":[{"id":2},{"id":3,"on":false}]})"},
        {"a key given twice keeps its first place and its last value", R"({"count":1,"name":"a","count":2})",
         R"({"count":2,"name":"a"})"},
        {"an added key of anything else is null", R"({"name":"a","notes":["a",2,"b"],"note":[1]})",
         R"({"name":"a","notes":null,"note":null})"},
        {"an added key given twice", R"({"notes":["a"],"note":"b","notes":[5],"note":3})",
         R"({"notes":null,"note":null})"},
        {"a map keeps its greatest keys", R"({"seen":{"a":1,"b":[2],"c":3,"d":4,"e":5}})", R"({"seen":{"c":3,"d":4,"e":5}})"},
        {"a map keeps its greatest keys in any order",
         R"({"seen":{"z":1,"a":2,"y":3,"b":4,"x":5,"a":6,"c":7,"z":8}})", R"({"seen":{"z":8,"y":3,"x":5}})"},
        {"a list keeps its last elements", R"({"recent":["a","b","c","d","e"]})", R"({"recent":["d","e"]})"},
        {"a list kept short still ends at an element its reader fails on", R"({"recent":["a",1,"c","d","e"]})",
         R"({"recent":["a",1]})"},
        {"a map trimmed as it is read",
         R"({"seen":{"a0":0,"a1":1,"a2":2,"a3":3,"a4":4,"a5":5,"a6":6,"a7":7,"a6":-6,"a8":"8"}})",
         R"({"seen":{"a6":-6,"a7":7,"a8":""}})"},
        {"a document of another type", R"([1,{"name":"a"}])", R"([])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jsonDump(jsonParse(c.document, sampleShape())).toStdString(), c.kept);
    }
}

// What a shape drops is still read through: a document is refused as the
// whole parse refuses it.
TEST(JsonTest, WhatAShapeDropsIsStillBounded) {
    const QByteArray deep = QByteArray("[").repeated(kJsonMaxDepth) + QByteArray("]").repeated(kJsonMaxDepth);
    // Cutting one bracket off each end leaves one level less, and the object around it brings the
    // depth back to exactly the limit. The uncut text in the next check is one level over.
    EXPECT_NO_THROW(jsonParse(R"({"x":)" + deep.mid(1, deep.size() - 2) + "}", sampleShape()));
    EXPECT_THROW(jsonParse(R"({"x":)" + deep + "}", sampleShape()), FormatError) << "an unknown key nested too deep";
    EXPECT_THROW(jsonParse(R"({"name":)" + deep + "}", sampleShape()), FormatError) << "a mistyped value nested too deep";
    // The error lies inside a value that is dropped, so skipping must still check syntax; the next
    // line does the same for text after the document.
    EXPECT_THROW(jsonParse(R"({"x":[1,}])", sampleShape()), FormatError);
    EXPECT_THROW(jsonParse(R"({"name":"a"} 1)", sampleShape()), FormatError);
    EXPECT_THROW(jsonParseObject("[1]", sampleShape()), TypeError);
    QByteArray padded(kJsonMaxBytes + 1, ' ');
    padded[0] = '0';
    EXPECT_THROW(jsonParse(padded, sampleShape()), FormatError);
}

// A parse error names what the parser read last, however long a run of
// brackets, commas and spaces came before it.
TEST(JsonTest, AParseErrorQuotesTheLastOfWhatWasRead) {
    // 300'000 bytes of valid elements ahead of the bad x. The message must show the end of that
    // run and still stay under 1000 bytes.
    const QByteArray run = QByteArray("[],").repeated(100'000);
    // Both ways of parsing must report the error alike.
    for (const bool shaped : {false, true}) {
        SCOPED_TRACE(shaped);
        try {
            const QByteArray text = "[" + run + "x]";
            shaped ? jsonParse(text, sampleShape()) : jsonParse(text);
            FAIL() << "parsed";
        } catch (const FormatError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("syntax error"), std::string::npos) << what;
            EXPECT_NE(what.find("[],[],x"), std::string::npos) << what;
            EXPECT_LT(what.size(), 1000u);
        }
    }
}

TEST(JsonTest, InvalidUtf8IsReplacedOnWrite) {
    Json j = Json::object();
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xff escape. The lone bad byte becomes one U+FFFD, the bytes EF BF BD.
    j["s"] = std::string("a\xff" "b");
    EXPECT_EQ(jsonDump(j).toStdString(), "{\"s\":\"a\xEF\xBF\xBD" "b\"}");
}

} // namespace
