// Objects of one decode share its memory, and their bytes and text may refer
// to its input: every object must stay valid on its own, whatever else of the
// decode is dropped, wherever it dies and whatever the caller does with the
// buffer it decoded.

#include "korallo/tg/tl_types.h"
#include "korallo/tl/tl_arena.h"

#include "support/schema_writer.h"
#include "tl_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <thread>

using namespace korallo;
using namespace korallo::tg;
using namespace kelpbox::testing;

namespace {

const SchemaWriter& Writer() {
    static const SchemaWriter writer;
    return writer;
}

QByteArray documentMessage(int id, const QString& fileName) {
    const QByteArray doc = Writer().boxed(
        "document",
        {{"id", i64(id)},
         {"file_reference", bytes(QByteArray(29, char(id)))},
         {"mime_type", str(QStringLiteral("application/octet-stream"))},
         {"thumbs", vec({Writer().boxed("photoSize", {{"type", str(QStringLiteral("m"))}, {"w", i32(320)}})})},
         {"attributes", vec({Writer().boxed("documentAttributeFilename", {{"file_name", str(fileName)}})})}},
        Optional::Present);
    return Writer().boxed("message",
                     {{"id", i32(id)},
                      {"peer_id", Writer().boxed("peerChannel", {{"channel_id", i64(9)}})},
                      {"message", str(QStringLiteral("part %1").arg(id))},
                      {"media", Writer().boxed("messageMediaDocument", {{"document", doc}})}},
                     Optional::Absent, {});
}

QByteArray messagesWithDocuments(int count) {
    QList<QByteArray> messages;
    for (int i = 1; i <= count; ++i)
        messages.append(documentMessage(i, QStringLiteral("file-%1.bin").arg(i)));
    return Writer().boxed("messages.messages", {{"messages", vec(messages)}});
}

std::shared_ptr<const DocumentObj> documentOf(const TlObjectPtr& list, int index) {
    const auto messages = std::dynamic_pointer_cast<const MessagesMessagesObj>(list);
    if (!messages || index >= messages->messages.size())
        return nullptr;
    const auto message = std::dynamic_pointer_cast<const MessageObj>(messages->messages[index]);
    const auto media = message ? std::dynamic_pointer_cast<const MessageMediaDocument>(message->media) : nullptr;
    return media ? std::dynamic_pointer_cast<const DocumentObj>(media->document) : nullptr;
}

void expectDocument(const std::shared_ptr<const DocumentObj>& doc, int id) {
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->id, id);
    EXPECT_EQ(doc->fileReference, QByteArray(29, char(id)));
    EXPECT_EQ(doc->mimeType, QStringLiteral("application/octet-stream"));
    ASSERT_TRUE(doc->thumbs.has_value());
    ASSERT_EQ(doc->thumbs->size(), 1);
    const auto thumb = std::dynamic_pointer_cast<const PhotoSizeObj>(doc->thumbs->at(0));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->type, QStringLiteral("m"));
    ASSERT_EQ(doc->attributes.size(), 1);
    const auto name = std::dynamic_pointer_cast<const DocumentAttributeFilename>(doc->attributes[0]);
    ASSERT_TRUE(name);
    EXPECT_EQ(name->fileName, QStringLiteral("file-%1.bin").arg(id));
}

} // namespace

TEST(TlArenaTest, NestedObjectsOutliveTheirRootTheDecoderAndTheInput) {
    std::shared_ptr<const DocumentObj> kept;
    QString keptText;
    {
        QByteArray input = messagesWithDocuments(40);
        TlDecoder decoder(input);
        const TlObjectPtr root = decodeObject(decoder);
        ASSERT_EQ(decoder.remaining(), 0);
        kept = documentOf(root, 30);
        keptText = kept ? kept->mimeType.toString() : QString();
        input.fill('\xEE');
    }
    // Decodes that come after may reuse whatever the first one released.
    for (int round = 0; round < 3; ++round) {
        TlDecoder decoder(messagesWithDocuments(200));
        expectDocument(documentOf(decodeObject(decoder), 199), 200);
    }
    expectDocument(kept, 31);
    EXPECT_EQ(keptText, QStringLiteral("application/octet-stream"));
}

TEST(TlArenaTest, ObjectsDieSafelyOnAnotherThread) {
    TlDecoder decoder(messagesWithDocuments(100));
    TlObjectPtr root = decodeObject(decoder);
    std::shared_ptr<const DocumentObj> kept = documentOf(root, 99);
    std::thread([r = std::move(root)]() mutable { r.reset(); }).join();
    expectDocument(kept, 100);
}

TEST(TlArenaTest, FailedDecodeLeavesEarlierResultsIntact) {
    TlDecoder good(messagesWithDocuments(10));
    const TlObjectPtr root = decodeObject(good);
    QByteArray cut = messagesWithDocuments(10);
    cut.chop(4);
    TlDecoder bad(cut);
    EXPECT_ANY_THROW(decodeObject(bad));
    // The decoder that failed has no arena left behind: it decodes afresh.
    TlDecoder again(messagesWithDocuments(3));
    expectDocument(documentOf(decodeObject(again), 2), 3);
    expectDocument(documentOf(root, 9), 10);
}

// Kept bytes and text refer to the input only when the decoder shares an
// array that owns it; a view or raw data of the caller's is copied, since the
// caller may reuse that memory as soon as the decode returns.
TEST(TlArenaTest, KeptValuesNeverDependOnTheCallersBuffer) {
    enum class Input { SharedArray, View, RawData };
    for (Input kind : {Input::SharedArray, Input::View, Input::RawData}) {
        QByteArray buffer = messagesWithDocuments(5);
        std::shared_ptr<const DocumentObj> doc;
        {
            std::optional<TlDecoder> decoder;
            if (kind == Input::SharedArray)
                decoder.emplace(buffer);
            else if (kind == Input::View)
                decoder.emplace(QByteArrayView(buffer));
            else
                decoder.emplace(QByteArray::fromRawData(buffer.constData(), buffer.size()));
            doc = documentOf(decodeObject(*decoder), 3);
        }
        // In place for the view and the raw data; for the shared array, which
        // the decode still holds, into a private copy.
        std::memset(buffer.data(), 0x5A, std::size_t(buffer.size()));
        expectDocument(doc, 4);
    }
}

// Values copied out of a decoded object own what they hold: they stay as
// they were after the object and its decode are gone, whatever happens to
// the input or to the memory the decode used.
TEST(TlArenaTest, CopiesOutliveTheObject) {
    QByteArray input = messagesWithDocuments(8);
    TlString mime;
    TlBytes reference;
    QString text;
    {
        TlDecoder decoder(input);
        const auto doc = documentOf(decodeObject(decoder), 6);
        ASSERT_TRUE(doc);
        mime = doc->mimeType;
        reference = doc->fileReference;
        text = doc->mimeType;
    }
    std::memset(input.data(), 0x5A, std::size_t(input.size())); // the decode no longer shares it

    TlList<std::shared_ptr<const DocumentAttribute>> attributes;
    {
        const QByteArray again = messagesWithDocuments(8);
        TlDecoder decoder{QByteArrayView(again)};
        attributes = documentOf(decodeObject(decoder), 6)->attributes;
    }
    for (int round = 0; round < 3; ++round) {
        const QByteArray other = messagesWithDocuments(50);
        TlDecoder decoder{QByteArrayView(other)};
        decodeObject(decoder);
    }
    EXPECT_EQ(mime, QStringLiteral("application/octet-stream"));
    EXPECT_EQ(text, QStringLiteral("application/octet-stream"));
    EXPECT_EQ(reference, QByteArray(29, char(7)));
    ASSERT_EQ(attributes.size(), 1);
    const auto name = std::dynamic_pointer_cast<const DocumentAttributeFilename>(attributes[0]);
    ASSERT_TRUE(name);
    EXPECT_EQ(name->fileName, QStringLiteral("file-7.bin"));
}

// Text stays UTF-8 until read; reading it converts as the decoder's
// readString does, malformed sequences included.
TEST(TlArenaTest, KeptTextReadsAsItsOwnBytes) {
    const QByteArray samples[] = {"", "m", "caf\xc3\xa9", "\xff\xfe", "caf\xc3", "\xe2\x80\x94", QByteArray("a\0b", 3)};
    for (const QByteArray& utf8 : samples) {
        TlDecoder decoder(Writer().boxed("documentAttributeFilename", {{"file_name", bytes(utf8)}}));
        const auto attribute = std::dynamic_pointer_cast<const DocumentAttributeFilename>(decodeObject(decoder));
        ASSERT_TRUE(attribute);
        EXPECT_EQ(attribute->fileName.toString(), QString::fromUtf8(utf8)) << utf8.toHex().constData();
        EXPECT_EQ(attribute->fileName.utf8(), QByteArrayView(utf8));
        TlDecoder plain(tlBytes(utf8));
        EXPECT_EQ(attribute->fileName.toString(), plain.readString());
    }
}
