#include "base/errors.h"
#include "base/json.h"

#include <gtest/gtest.h>

using namespace kelpbox;

namespace {

TEST(JsonTest, KeepsKeyOrderAnd64BitIntegersExactly) {
    Json j = Json::object();
    j["z"] = 1;
    j["a"] = std::int64_t(-9'223'372'036'854'775'807LL - 1);
    j["m"] = std::int64_t(9'007'199'254'740'993LL); // not representable as a double
    j["s"] = "é/\"\n";
    EXPECT_EQ(jsonDump(j).toStdString(),
              R"({"z":1,"a":-9223372036854775808,"m":9007199254740993,"s":"é/\"\n"})");
    const Json back = jsonParse(jsonDump(j));
    EXPECT_EQ(jsonInt(back, "m"), 9'007'199'254'740'993LL);
    EXPECT_EQ(jsonInt(back, "a"), INT64_MIN);
    EXPECT_EQ(back.begin().key(), "z");
}

TEST(JsonTest, StrictReadersRejectWrongTypes) {
    const Json j = jsonParse(R"({"int":1,"frac":1.0,"str":"x","null":null,"big":18446744073709551615})");
    EXPECT_EQ(jsonInt(j, "int"), 1);
    EXPECT_THROW(jsonInt(j, "frac"), TypeError) << "1.0 where an integer belongs";
    EXPECT_THROW(jsonInt(j, "str"), TypeError);
    EXPECT_THROW(jsonInt(j, "missing"), TypeError);
    EXPECT_THROW(jsonInt(j, "big"), TypeError) << "beyond 64-bit signed";
    EXPECT_THROW(jsonString(j, "null"), TypeError);
    EXPECT_EQ(jsonOptString(j, "null"), std::nullopt);
    EXPECT_EQ(jsonOptString(j, "missing"), std::nullopt);
    EXPECT_THROW(jsonOptString(j, "int"), TypeError) << "a mistyped optional key fails";
    EXPECT_DOUBLE_EQ(jsonNumber(j, "frac"), 1.0);
}

TEST(JsonTest, ParseFailuresAreFormatErrors) {
    EXPECT_THROW(jsonParse("{"), FormatError);
    EXPECT_THROW(jsonParse("\xff"), FormatError);
    EXPECT_THROW(jsonParse("1e400"), FormatError) << "beyond a double";
    EXPECT_THROW(jsonParse("[-1e999]"), FormatError) << "beyond a double, nested";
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
        const auto nested = [&](int depth) {
            return QByteArray(shape.open).repeated(depth) + shape.inside + QByteArray(shape.close).repeated(depth);
        };
        EXPECT_NO_THROW(jsonParse(nested(kJsonMaxDepth)));
        EXPECT_THROW(jsonParse(nested(kJsonMaxDepth + 1)), FormatError);
        EXPECT_THROW(jsonParse(nested(100'000)), FormatError);
    }
    QByteArray padded(kJsonMaxBytes + 1, ' ');
    padded[0] = '0';
    EXPECT_THROW(jsonParse(padded), FormatError);
}

// A large object is read in one pass, its keys in order; a key given twice
// keeps its first place and the later value, as the library reads it.
TEST(JsonTest, ObjectsOfManyKeysKeepTheirOrder) {
    for (const int keys : {3, 5'000}) {
        SCOPED_TRACE(keys);
        QByteArray text = "{";
        for (int i = 0; i < keys; ++i)
            text += "\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i) + ",";
        text += R"("k1":"again","k0":"last"})";
        const Json read = jsonParse(text);
        ASSERT_EQ(read.size(), std::size_t(keys));
        EXPECT_EQ(read.begin().key(), "k0");
        EXPECT_EQ(read["k0"], "last");
        EXPECT_EQ(std::next(read.begin()).key(), "k1");
        EXPECT_EQ(read["k1"], "again");
        EXPECT_EQ(read["k2"], 2);
        EXPECT_EQ(read, Json::parse(text.constBegin(), text.constEnd())) << "the library reads it the same";
    }
}

TEST(JsonTest, InvalidUtf8IsReplacedOnWrite) {
    Json j = Json::object();
    j["s"] = std::string("a\xff" "b");
    EXPECT_EQ(jsonDump(j).toStdString(), "{\"s\":\"a\xEF\xBF\xBD" "b\"}");
}

} // namespace
