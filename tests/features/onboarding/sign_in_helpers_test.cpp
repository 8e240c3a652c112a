// The pure pieces behind the sign-in screen: the country table and its
// search, the number a code is sent to, the resend countdown and the QR
// code's modules.
#include "features/onboarding/countries.h"
#include "features/onboarding/qr_code_item.h"
#include "features/onboarding/sign_in_text.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace kelpbox;
using namespace std::chrono_literals;

namespace {

QStringList names(const QList<Country>& rows) {
    QStringList out;
    for (const Country& c : rows)
        out.append(c.name);
    return out;
}

// "Côte" sorts as "Cote".
QString sortKey(const Country& c) {
    // QString compares by code unit, where 0xF4 comes after z; unreplaced, the Ivory Coast row
    // would have to follow names such as "Cyprus". Lower case keeps capitals inside a name from
    // changing the order. A new row with another accented letter needs its own replacement here.
    return c.name.toLower().replace(QChar(0xF4), QLatin1Char('o'));
}

} // namespace

TEST(Countries, TheTableHas150SortedRowsWithDistinctCodes) {
    const QList<Country>& all = countries();
    ASSERT_EQ(all.size(), 150);
    QSet<QString> codes;
    for (qsizetype i = 0; i < all.size(); ++i) {
        const Country& c = all[i];
        EXPECT_EQ(c.iso.size(), 2) << c.name.toStdString();
        EXPECT_EQ(c.iso, c.iso.toUpper()) << c.name.toStdString();
        EXPECT_FALSE(c.dialCode.isEmpty());
        for (const QChar d : c.dialCode)
            EXPECT_TRUE(d.isDigit()) << c.name.toStdString();
        codes.insert(c.iso);
        // Strictly less, so two rows with the same name fail as well as two in the wrong order.
        if (i > 0) {
            EXPECT_LT(sortKey(all[i - 1]), sortKey(c));
        }
    }
    // The set drops duplicates, so 150 entries from 150 rows means no ISO code repeats. Calling
    // codes may repeat: 1 belongs to Canada and the United States among others.
    EXPECT_EQ(codes.size(), 150);
}

TEST(Countries, RowsWhoseCodesAreEasilyGotWrong) {
    const struct {
        const char* iso;
        const char* name;
        const char* dial;
    } rows[] = {{"CD", "Congo (DRC)", "243"},     {"CI", "C\u00f4te d'Ivoire", "225"},
                {"HK", "Hong Kong", "852"},       {"PS", "Palestine", "970"},
                {"TW", "Taiwan", "886"},          {"GB", "United Kingdom", "44"},
                {"CH", "Switzerland", "41"},      {"KR", "South Korea", "82"},
                {"MK", "North Macedonia", "389"}, {"MM", "Myanmar", "95"},
                {"DO", "Dominican Republic", "1"}, {"KZ", "Kazakhstan", "7"}};
    for (const auto& row : rows) {
        // The ASSERT below stops the test at a missing row, before the result is dereferenced.
        const auto c = Country::byIso(QString::fromLatin1(row.iso));
        ASSERT_TRUE(c) << row.iso;
        EXPECT_EQ(c->name, QString::fromUtf8(row.name));
        EXPECT_EQ(c->dialCode, QLatin1String(row.dial));
    }
}

TEST(Countries, SearchKeepsNamesCodesAndCallingCodesInTableOrder) {
    // "us" finds "Belarus" inside the name but the United States through its ISO code, and "de"
    // finds Germany the same way. The + is dropped before "49" is compared with the calling codes.
    // Case and outer blanks don't matter, but accents do: "cote" finds nothing while "côte" finds
    // its row.
    const struct {
        const char* search;
        QStringList kept;
    } cases[] = {
        {"+49", {"Germany"}},
        {"1", {"Canada", "Dominican Republic", "Jamaica", "United States"}},
        {"us", {"Australia", "Austria", "Belarus", "Cyprus", "Mauritius", "Russia", "United States"}},
        {"de", {"Bangladesh", "Denmark", "Germany", "Sweden"}},
        {"  DE ", {"Bangladesh", "Denmark", "Germany", "Sweden"}},
        {"cote", {}},
        {"c\u00f4te", {QString::fromUtf8("C\u00f4te d'Ivoire")}},
        {"zz", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names(filterCountries(QString::fromUtf8(c.search))), c.kept) << c.search;
    EXPECT_EQ(filterCountries(QStringLiteral("   ")).size(), 150);
    EXPECT_EQ(filterCountries(QString()).size(), 150);
    EXPECT_EQ(filterCountries(QStringLiteral(" + ")).size(), 150) << "nothing left once the + goes";
}

TEST(Countries, ByIsoAndTheFlag) {
    // The lookup ignores case. The result is dereferenced unchecked, so this row has to exist.
    EXPECT_EQ(Country::byIso(QStringLiteral("de"))->name, QStringLiteral("Germany"));
    EXPECT_FALSE(Country::byIso(QStringLiteral("TL")));
    EXPECT_FALSE(Country::byIso(QStringLiteral("XX")));
    EXPECT_FALSE(Country::byIso(std::nullopt));
    // Regional indicator symbols D and E.
    EXPECT_EQ(Country::byIso(QStringLiteral("DE"))->flag(), QString::fromUcs4(U"\U0001F1E9\U0001F1EA"));
}

TEST(Countries, TheLocalesRegionWithWithdrawnCodesAndTheFallback) {
    // DD, BU, FX, YD and ZR are withdrawn ISO codes that lead to the country that now covers them.
    // TP became TL, which the table lacks, as the test above shows, so it falls back to US just
    // like an empty region or AQ.
    const struct {
        const char* region;
        const char* iso;
    } cases[] = {{"DE", "DE"}, {"fr", "FR"}, {"DD", "DE"}, {"BU", "MM"}, {"FX", "FR"}, {"YD", "YE"},
                 {"ZR", "CD"}, {"TP", "US"}, {"", "US"}, {"AQ", "US"}};
    for (const auto& c : cases)
        EXPECT_EQ(countryForRegion(QString::fromLatin1(c.region)).iso, QLatin1String(c.iso)) << c.region;
}

TEST(SignInText, TheNumberACodeIsSentTo) {
    // A typed + wins over the picked country: "+49 30 1234567" with dial code 1 stays a German
    // number. Without it, leading zeros go and the dial code is put in front, so "0030 1234567"
    // becomes 30 1234567 after +49; the double zero is not read as an international prefix. An
    // empty field gives the bare dial code.
    const struct {
        const char* typed;
        const char* dial;
        const char* sent;
    } cases[] = {
        {"030 1234567", "49", "+49301234567"},
        {"+49 30 1234567", "1", "+49301234567"},
        {"(030) 123-45-67", "49", "+49301234567"},
        {"0030 1234567", "49", "+49301234567"},
        {"202 555 0143", "1", "+12025550143"},
        {"\t 7 \n", "44", "+447"},
        {"", "33", "+33"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fullPhoneNumber(QString::fromLatin1(c.typed), QString::fromLatin1(c.dial)), QLatin1String(c.sent))
            << c.typed;
}

TEST(SignInText, TheResendCountdown) {
    // The text is the whole seconds left plus one: 30 s - 5 ms has 29 whole seconds and shows
    // 0:30, while exactly 30 s shows 0:31. So the last microsecond still reads 0:01 and 0:00 is
    // not shown; at zero or below there is no text.
    const struct {
        std::chrono::microseconds remaining;
        const char* shown; // nullptr: the wait is over
    } cases[] = {
        {90s - 1us, "1:30"}, {30s - 5ms, "0:30"}, {30s, "0:31"}, {10s - 1us, "0:10"},
        {9s, "0:10"},        {1us, "0:01"},       {0us, nullptr}, {-3s, nullptr},
    };
    for (const auto& c : cases) {
        const auto text = resendCountdown(c.remaining);
        if (c.shown)
            EXPECT_EQ(text, QString::fromLatin1(c.shown)) << c.remaining.count();
        else
            EXPECT_FALSE(text) << c.remaining.count();
    }
}

TEST(QrCode, ModulesHaveAQuietZoneOfFourAndChangeWithTheText) {
    // The image has one pixel to a module, which the pixel positions below rely on. Version 1 is
    // 21 modules, so 29 pixels wide with the quiet zone: 29 - 8 - 17 = 4, divisible by 4.
    const QImage a = qrCodeImage(QStringLiteral("tg://login?token=AAECAwQFBgcICQoLDA0ODw=="));
    ASSERT_FALSE(a.isNull());
    EXPECT_EQ(a.width(), a.height());
    // A version's side is 17 + 4 v modules, plus the quiet zone on both sides.
    EXPECT_EQ((a.width() - 8 - 17) % 4, 0);
    for (int i = 0; i < a.width(); ++i)
        for (int edge : {0, 1, 2, 3, a.width() - 4, a.width() - 1}) {
            EXPECT_EQ(qGray(a.pixel(i, edge)), 255);
            EXPECT_EQ(qGray(a.pixel(edge, i)), 255);
        }
    // The top-left finder pattern's dark corner.
    EXPECT_EQ(qGray(a.pixel(4, 4)), 0);
    // The two links differ just at the end of their tokens, so a code that is not redrawn for a
    // new token would fail here.
    EXPECT_NE(a, qrCodeImage(QStringLiteral("tg://login?token=AAECAwQFBgcICQoLDA0OEA==")));
    EXPECT_TRUE(qrCodeImage(QString()).isNull());
}
