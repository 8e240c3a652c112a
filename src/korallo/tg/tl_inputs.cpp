/*
 * Builds the media object that sends an uploaded file as a plain document under a given name.
 */
#include "korallo/tg/tl_inputs.h"

namespace korallo::tg {

std::shared_ptr<const InputMediaUploadedDocument> storedPartMedia(std::shared_ptr<const InputFile> file,
                                                                  const QString& fileName) {
    auto media = std::make_shared<InputMediaUploadedDocument>(
        std::move(file), QStringLiteral("application/octet-stream"),
        QList<std::shared_ptr<const DocumentAttribute>>{std::make_shared<DocumentAttributeFilename>(fileName)});
    // Set here because callers receive the object as const.
    media->forceFile = true;
    return media;
}

} // namespace korallo::tg
