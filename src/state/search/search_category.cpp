/*
 * Translates search categories to and from their text names and decides which file types each one
 * accepts.
 */
#include "state/search/search_category.h"

namespace kelpbox {

namespace {
// Indexed by the enumerator's value, so the order must follow SearchCategory: documents is 3 and
// finds "documents".
const char* const kCategoryNames[] = {"all", "images", "videos", "documents", "audio", "archives"};
} // namespace

QString searchCategoryName(SearchCategory category) {
    return QString::fromLatin1(kCategoryNames[int(category)]);
}

// The match is exact and case-sensitive: "audio" gives category 4, "Audio" gives nullopt.
std::optional<SearchCategory> searchCategoryFromName(QStringView name) {
    for (int i = 0; i < 6; ++i)
        if (name == QLatin1String(kCategoryNames[i]))
            return SearchCategory(i);
    return std::nullopt;
}

bool SearchCategoryMatch::matches(SearchCategory category, FileType type) {
    switch (category) {
    case SearchCategory::all: return true;
    case SearchCategory::images: return type == FileType::png || type == FileType::jpg;
    case SearchCategory::videos: return type == FileType::mp4;
    case SearchCategory::audio: return type == FileType::mp3;
    case SearchCategory::archives: return type == FileType::zip;
    // Documents take whatever the other types leave over, so a new FileType counts as a document
    // until it is excluded here.
    case SearchCategory::documents:
        return type != FileType::png && type != FileType::jpg && type != FileType::mp4 && type != FileType::mp3 &&
               type != FileType::zip;
    }
    return false;
}

} // namespace kelpbox
