#pragma once

// The type filter of the search screen and of the home screen's browse-by-type card.

#include "models/file_type.h"

#include <QString>

#include <optional>

namespace kelpbox {

enum class SearchCategory { all, images, videos, documents, audio, archives };

// "all", "images", "videos", "documents", "audio", "archives".
QString searchCategoryName(SearchCategory category);
std::optional<SearchCategory> searchCategoryFromName(QStringView name);

struct SearchCategoryMatch {
    // Whether a file of `type` belongs to `category`.
    static bool matches(SearchCategory category, FileType type);
};

} // namespace kelpbox
