#pragma once

// Input constructors as the system fills them where the values are fixed.

#include "korallo/tg/tl_types.h"

#include <QString>

#include <memory>

namespace korallo::tg {

// A stored part sent as a document: force_file and nothing else in the
// flags, "application/octet-stream", and one filename attribute.
std::shared_ptr<const InputMediaUploadedDocument> storedPartMedia(std::shared_ptr<const InputFile> file,
                                                                  const QString& fileName);

} // namespace korallo::tg
