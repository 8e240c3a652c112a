#include "state/search/search_category.h"

namespace kelpbox {

bool SearchCategoryMatch::matches(SearchCategory category, FileType type) {
    switch (category) {
    case SearchCategory::all: return true;
    case SearchCategory::images: return type == FileType::png || type == FileType::jpg;
    case SearchCategory::videos: return type == FileType::mp4;
    case SearchCategory::audio: return type == FileType::mp3;
    case SearchCategory::archives: return type == FileType::zip;
    case SearchCategory::documents:
        return type != FileType::png && type != FileType::jpg && type != FileType::mp4 && type != FileType::mp3 &&
               type != FileType::zip;
    }
    return false;
}

} // namespace kelpbox
