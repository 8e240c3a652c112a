// Objects of one decode share their memory and their short texts: every
// object must stay valid on its own, whatever else of the decode is dropped
// and wherever it dies, and every text must read as if converted alone.

#include "korallo/tg/tl_types.h"
#include "korallo/tl/tl_arena.h"

#include "schema_writer.h"
#include "tl_fixtures.h"

#include <gtest/gtest.h>

#include <thread>

using namespace korallo;
using namespace korallo::tg;
using namespace kelpbox::testing;

namespace {

const SchemaWriter& W() {
    static const SchemaWriter writer;
    return writer;
}

QByteArray documentMessage(int id, const QString& fileName) {
    const QByteArray doc = W().boxed(
        "document",
        {{"id", i64(id)},
         {"file_reference", bytes(QByteArray(29, char(id)))},
         {"mime_type", str(QStringLiteral("application/octet-stream"))},
         {"thumbs", vec({W().boxed("photoSize", {{"type", str(QStringLiteral("m"))}, {"w", i32(320)}})})},
         {"attributes", vec({W().boxed("documentAttributeFilename", {{"file_name", str(fileName)}})})}},
        Optional::Present);
    return W().boxed("message",
                     {{"id", i32(id)},
                      {"peer_id", W().boxed("peerChannel", {{"channel_id", i64(9)}})},
                      {"message", str(QStringLiteral("part %1").arg(id))},
                      {"media", W().boxed("messageMediaDocument", {{"document", doc}})}},
                     Optional::Absent, {});
}

QByteArray messagesWithDocuments(int count) {
    QList<QByteArray> messages;
    for (int i = 1; i <= count; ++i)
        messages.append(documentMessage(i, QStringLiteral("file-%1.bin").arg(i)));
    return W().boxed("messages.messages", {{"messages", vec(messages)}});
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
        keptText = kept ? kept->mimeType : QString();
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

// Short texts go through a per-decode cache; each read must still return
// exactly the conversion of its own bytes, through hits, misses, slot
// collisions and texts that end the input.
TEST(TlArenaTest, ShortTextsReadAsTheirOwnBytes) {
    QList<QByteArray> texts = {
        "", "m", "ab", QByteArray("ab\0", 3), QByteArray("ab\0\0", 4), "application/octet-stream",
        "application/octet-streaM", "application/octet-stream!", QByteArray(24, 'x'), QByteArray(23, 'x'),
        QByteArray(25, 'x'), "\xff\xfe", "caf\xc3\xa9", "caf\xc3", "\xe2\x80\x94",
    };
    for (int i = 0; i < 300; ++i) // enough distinct values to collide in every slot
        texts.append(QByteArray("n") + QByteArray::number(i * 7919));
    QByteArray input;
    QList<QByteArray> order;
    for (int round = 0; round < 4; ++round) {
        for (qsizetype i = 0; i < texts.size(); ++i) {
            // Recurring values between one-off ones, in a different mix each round.
            const QByteArray& t = texts[(i * (round + 1)) % texts.size()];
            order.append(t);
            input.append(tlShort(t));
            order.append(texts[i % 15]);
            input.append(tlShort(texts[i % 15]));
        }
    }
    for (qsizetype tail = 1; tail <= 24; ++tail) { // the last text ends the input
        QByteArray last(tail, 'q');
        QByteArray whole = input + tlShort(last);
        whole.chop((4 - (1 + tail) % 4) % 4); // padding is not read past
        TlDecoder decoder(QByteArrayView(whole.constData(), whole.size()));
        TlArenaScope scope(decoder);
        for (qsizetype i = 0; i < order.size(); ++i)
            ASSERT_EQ(decoder.readString(), QString::fromUtf8(order[i])) << "text " << i << " tail " << tail;
        ASSERT_EQ(decoder.readString(), QString::fromUtf8(last)) << "tail " << tail;
    }
}
