/*
 * Holds the table of countries for the phone step and answers lookups on it by ISO code, search
 * text or locale region. The functions scan the table in order, which is why results keep its
 * sorting. The ISO code identifies a row; the calling code cannot, since Canada, Jamaica and the
 * United States share "1", and Kazakhstan and Russia share "7".
 */
#include "features/onboarding/countries.h"

#include <QHash>

namespace kelpbox {

namespace {

// clang-format off
const QList<Country> kCountries = {
    {"Afghanistan", "AF", "93"}, {"Albania", "AL", "355"}, {"Algeria", "DZ", "213"}, {"Angola", "AO", "244"},
    {"Argentina", "AR", "54"}, {"Armenia", "AM", "374"}, {"Australia", "AU", "61"}, {"Austria", "AT", "43"},
    {"Azerbaijan", "AZ", "994"}, {"Bahrain", "BH", "973"}, {"Bangladesh", "BD", "880"}, {"Belarus", "BY", "375"},
    {"Belgium", "BE", "32"}, {"Benin", "BJ", "229"}, {"Bolivia", "BO", "591"},
    {"Bosnia and Herzegovina", "BA", "387"}, {"Botswana", "BW", "267"}, {"Brazil", "BR", "55"},
    {"Bulgaria", "BG", "359"}, {"Burkina Faso", "BF", "226"}, {"Burundi", "BI", "257"}, {"Cambodia", "KH", "855"},
    {"Cameroon", "CM", "237"}, {"Canada", "CA", "1"}, {"Chad", "TD", "235"}, {"Chile", "CL", "56"},
    {"China", "CN", "86"}, {"Colombia", "CO", "57"}, {"Congo (DRC)", "CD", "243"}, {"Costa Rica", "CR", "506"},
    {QString::fromUtf8("C\u00f4te d'Ivoire"), "CI", "225"}, {"Croatia", "HR", "385"}, {"Cuba", "CU", "53"},
    {"Cyprus", "CY", "357"}, {"Czechia", "CZ", "420"}, {"Denmark", "DK", "45"}, {"Djibouti", "DJ", "253"},
    {"Dominican Republic", "DO", "1"}, {"Ecuador", "EC", "593"}, {"Egypt", "EG", "20"},
    {"El Salvador", "SV", "503"}, {"Eritrea", "ER", "291"}, {"Estonia", "EE", "372"}, {"Ethiopia", "ET", "251"},
    {"Finland", "FI", "358"}, {"France", "FR", "33"}, {"Gabon", "GA", "241"}, {"Georgia", "GE", "995"},
    {"Germany", "DE", "49"}, {"Ghana", "GH", "233"}, {"Greece", "GR", "30"}, {"Guatemala", "GT", "502"},
    {"Guinea", "GN", "224"}, {"Haiti", "HT", "509"}, {"Honduras", "HN", "504"}, {"Hong Kong", "HK", "852"},
    {"Hungary", "HU", "36"}, {"Iceland", "IS", "354"}, {"India", "IN", "91"}, {"Indonesia", "ID", "62"},
    {"Iran", "IR", "98"}, {"Iraq", "IQ", "964"}, {"Ireland", "IE", "353"}, {"Israel", "IL", "972"},
    {"Italy", "IT", "39"}, {"Jamaica", "JM", "1"}, {"Japan", "JP", "81"}, {"Jordan", "JO", "962"},
    {"Kazakhstan", "KZ", "7"}, {"Kenya", "KE", "254"}, {"Kuwait", "KW", "965"}, {"Kyrgyzstan", "KG", "996"},
    {"Laos", "LA", "856"}, {"Latvia", "LV", "371"}, {"Lebanon", "LB", "961"}, {"Libya", "LY", "218"},
    {"Lithuania", "LT", "370"}, {"Luxembourg", "LU", "352"}, {"Madagascar", "MG", "261"}, {"Malawi", "MW", "265"},
    {"Malaysia", "MY", "60"}, {"Mali", "ML", "223"}, {"Malta", "MT", "356"}, {"Mauritania", "MR", "222"},
    {"Mauritius", "MU", "230"}, {"Mexico", "MX", "52"}, {"Moldova", "MD", "373"}, {"Mongolia", "MN", "976"},
    {"Morocco", "MA", "212"}, {"Mozambique", "MZ", "258"}, {"Myanmar", "MM", "95"}, {"Namibia", "NA", "264"},
    {"Nepal", "NP", "977"}, {"Netherlands", "NL", "31"}, {"New Zealand", "NZ", "64"}, {"Nicaragua", "NI", "505"},
    {"Niger", "NE", "227"}, {"Nigeria", "NG", "234"}, {"North Macedonia", "MK", "389"}, {"Norway", "NO", "47"},
    {"Oman", "OM", "968"}, {"Pakistan", "PK", "92"}, {"Palestine", "PS", "970"}, {"Panama", "PA", "507"},
    {"Paraguay", "PY", "595"}, {"Peru", "PE", "51"}, {"Philippines", "PH", "63"}, {"Poland", "PL", "48"},
    {"Portugal", "PT", "351"}, {"Qatar", "QA", "974"}, {"Romania", "RO", "40"}, {"Russia", "RU", "7"},
    {"Rwanda", "RW", "250"}, {"Saudi Arabia", "SA", "966"}, {"Senegal", "SN", "221"}, {"Serbia", "RS", "381"},
    {"Sierra Leone", "SL", "232"}, {"Singapore", "SG", "65"}, {"Slovakia", "SK", "421"}, {"Slovenia", "SI", "386"},
    {"Somalia", "SO", "252"}, {"South Africa", "ZA", "27"}, {"South Korea", "KR", "82"},
    {"South Sudan", "SS", "211"}, {"Spain", "ES", "34"}, {"Sri Lanka", "LK", "94"}, {"Sudan", "SD", "249"},
    {"Sweden", "SE", "46"}, {"Switzerland", "CH", "41"}, {"Syria", "SY", "963"}, {"Taiwan", "TW", "886"},
    {"Tajikistan", "TJ", "992"}, {"Tanzania", "TZ", "255"}, {"Thailand", "TH", "66"}, {"Togo", "TG", "228"},
    {"Tunisia", "TN", "216"}, {"Turkey", "TR", "90"}, {"Turkmenistan", "TM", "993"}, {"Uganda", "UG", "256"},
    {"Ukraine", "UA", "380"}, {"United Arab Emirates", "AE", "971"}, {"United Kingdom", "GB", "44"},
    {"United States", "US", "1"}, {"Uruguay", "UY", "598"}, {"Uzbekistan", "UZ", "998"},
    {"Venezuela", "VE", "58"}, {"Vietnam", "VN", "84"}, {"Yemen", "YE", "967"}, {"Zambia", "ZM", "260"},
    {"Zimbabwe", "ZW", "263"},
};
// clang-format on

} // namespace

QString Country::flag() const {
    QString out;
    // The offset moves "A" (65) to U+1F1E6, the first regional indicator, so "DE" becomes U+1F1E9
    // U+1F1EA, which fonts draw as one flag. This holds for the letters A to Z only. Each symbol
    // lies above U+FFFF and takes two UTF-16 units, so it is built through UCS-4, and a flag is
    // four units long.
    for (const QChar c : iso.toUpper())
        out += QString::fromUcs4(std::u32string(1, char32_t(c.unicode()) + 127397).c_str());
    return out;
}

std::optional<Country> Country::byIso(const std::optional<QString>& iso) {
    if (!iso)
        return std::nullopt;
    // Only the argument is converted, so a row added with a lower-case code would never be found.
    const QString wanted = iso->toUpper();
    for (const Country& c : kCountries)
        if (c.iso == wanted)
            return c;
    return std::nullopt;
}

// The reference stays valid until the program ends. The table is built during static
// initialization, so initializers of globals in other source files must not rely on it.
const QList<Country>& countries() {
    return kCountries;
}

QList<Country> filterCountries(const QString& search) {
    // Removing "+" lets a typed "+49" match the stored "49". A lone "+" becomes empty and keeps
    // all rows.
    const QString text = search.trimmed().toLower().remove(QLatin1Char('+'));
    QList<Country> kept;
    // Any one test is enough: "de" keeps Germany by its code, and Denmark and Sweden by their
    // names. The calling code must start with the text, so "1" keeps the four countries with that
    // code but not Egypt's "20", and a whole phone number such as "4930" finds nothing. The ISO
    // code has to match in full, so a single letter searches names only.
    for (const Country& c : kCountries)
        if (text.isEmpty() || c.name.toLower().contains(text) || c.dialCode.startsWith(text) ||
            c.iso.toLower() == text)
            kept.append(c);
    return kept;
}

Country countryForRegion(const QString& regionCode) {
    // Built once, on the first call. The keys are upper case, so the region code has to be
    // converted before the lookup.
    static const QHash<QString, QString> successors = {
        {"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"}, {"TP", "TL"}, {"YD", "YE"}, {"ZR", "CD"},
    };
    const QString code = regionCode.toUpper();
    // The second argument of value() is the fallback, so a code without a successor stands for
    // itself: "zr" becomes "ZR" and then "CD", while "fr" just becomes "FR". An empty code skips
    // the table and goes straight to the default.
    const auto found = Country::byIso(code.isEmpty() ? std::nullopt : std::optional<QString>(successors.value(code, code)));
    // The default is dereferenced unchecked, so the "US" row must stay in the table.
    return found ? *found : *Country::byIso(QStringLiteral("US"));
}

} // namespace kelpbox
