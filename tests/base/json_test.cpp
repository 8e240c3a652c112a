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

TEST(JsonTest, InvalidUtf8IsReplacedOnWrite) {
    Json j = Json::object();
    j["s"] = std::string("a\xff" "b");
    EXPECT_EQ(jsonDump(j).toStdString(), "{\"s\":\"a\xEF\xBF\xBD" "b\"}");
}

} // namespace
