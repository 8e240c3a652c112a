#pragma once

// The countries the phone step offers, with their calling codes, and the
// picker's search over them.

#include <QList>
#include <QString>

#include <optional>

namespace kelpbox {

struct Country {
    QString name;     // English display name
    QString iso;      // ISO 3166-1 alpha-2, upper case
    QString dialCode; // E.164 calling code without "+"

    // The two regional indicator symbols of the code: the country's flag.
    QString flag() const;
    // The first row whose code is `iso` in upper case; none for none or no such row.
    static std::optional<Country> byIso(const std::optional<QString>& iso);

    bool operator==(const Country&) const = default;
};

// The 150 rows, sorted by name.
const QList<Country>& countries();

// The rows kept for a search text, in table order: a name holding the text
// (no folding of accents), a calling code starting with it, or a code equal
// to it. The text is trimmed, lower-cased and stripped of "+"; blank keeps all.
QList<Country> filterCountries(const QString& search);

// The country of a region code (the locale's), with withdrawn codes replaced
// by their successors; the United States when the code is empty or unknown.
Country countryForRegion(const QString& regionCode);

} // namespace kelpbox
