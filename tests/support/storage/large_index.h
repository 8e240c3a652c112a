/*
 * Builds a large index in memory, folders first because each file then takes its folder id from
 * them. Every value set here comes from the loop counters and a fixed base time, so equal
 * arguments give equal content from run to run.
 */
#pragma once

// A drive index of the size a heavy user reaches: many folders, each file in
// one or two parts, a share of them with thumbnails, favourites and trash.

#include "data/index/drive_index.h"

namespace kelpbox::testing {

inline DriveIndex largeIndex(int fileCount = 100'000, int folderCount = 5'000) {
    DriveIndex index;
    const DateTime base{std::chrono::seconds{1'690'000'000}};
    index.revision = 41;
    index.updatedAt = base;
    index.importedUpTo = 1;
    index.folders.reserve(folderCount);
    for (int i = 0; i < folderCount; ++i) {
        StoredFolder f;
        f.id = QStringLiteral("lq8w3k1f%1").arg(i, 6, 36, QLatin1Char('0'));
        f.name = QStringLiteral("Folder %1").arg(i);
        // The first 50 folders have no parent; later ones go under one of those, already appended:
        // folder 73 under folder 23.
        if (i >= 50)
            f.parentId = index.folders[i % 50].id;
        f.modified = base + std::chrono::seconds(i);
        f.fav = i % 97 == 0;
        index.folders.append(f);
    }
    index.files.reserve(fileCount);
    std::int64_t message = 1000;
    for (int i = 0; i < fileCount; ++i) {
        StoredFile f;
        f.id = QStringLiteral("lq8w3k2a%1").arg(i, 8, 36, QLatin1Char('0'));
        f.name = QStringLiteral("Holiday photo %1.jpg").arg(i);
        // With files to make, folderCount must be above zero, or this remainder divides by zero.
        f.folderId = index.folders[i % folderCount].id;
        f.modified = base + std::chrono::microseconds(std::int64_t(i) * 1'000'123);
        const int parts = i % 20 == 0 ? 2 : 1;
        for (int p = 0; p < parts; ++p) {
            StoredPart part;
            // One counter numbers parts and thumbnails, so no id repeats: file 0 takes 1000 to
            // 1002, file 1 takes 1003.
            part.messageId = message++;
            part.size = 19'922'944 - i;
            f.parts.append(part);
            f.size += part.size;
        }
        if (i % 3 == 0) {
            StoredPart thumb;
            thumb.messageId = message++;
            thumb.size = 14'000 + i % 1000;
            f.thumb = thumb;
        }
        if (i % 50 == 0)
            f.trashed = base + std::chrono::hours(i % 100);
        f.fav = i % 41 == 0;
        index.files.append(f);
    }
    return index;
}

} // namespace kelpbox::testing
