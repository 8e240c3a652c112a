// What a kept vector takes from the heap before its elements are read. This
// suite counts the largest single heap request, so it runs in its own binary.

#include "korallo/tg/tl_types.h"

#include "support/sanitizers.h"
#include "support/tl_wire.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>

#ifdef KELPBOX_ASAN
#include <sanitizer/allocator_interface.h>
#else
extern "C" void* __libc_malloc(std::size_t size);
#endif

namespace {

std::atomic<bool> counting{false};
std::atomic<std::size_t> largestRequest{0};

void noteRequest(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) {
        std::size_t seen = largestRequest.load(std::memory_order_relaxed);
        while (size > seen && !largestRequest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
        }
    }
}

} // namespace

#ifdef KELPBOX_ASAN
// The address checker owns the heap and cannot share malloc; it reports each
// request through its hook instead.
namespace {
void onMalloc(const volatile void*, std::size_t size) { noteRequest(size); }
[[maybe_unused]] const int hooked = __sanitizer_install_malloc_and_free_hooks(onMalloc, nullptr);
} // namespace
#else
// Every malloc of the process passes here; only the counting is ours.
extern "C" void* malloc(std::size_t size) {
    noteRequest(size);
    return __libc_malloc(size);
}
#endif

namespace {

using namespace korallo;
using kelpbox::testing::le32;
using kelpbox::testing::le64;

constexpr std::uint32_t kContactsContacts = 0xeae87e42;
constexpr std::uint32_t kUserEmpty = 0xd3bc4b7a;

// contacts.contacts with no contacts and `users` given as it stands.
QByteArray contactsWithUsers(std::uint32_t count, const QByteArray& elements) {
    return le32(kContactsContacts) + le32(0x1cb5c415u) + le32(0) + le32(0) + le32(0x1cb5c415u) + le32(count) +
           elements;
}

// A 16 MiB frame claims as many users as its bytes could hold at four bytes
// each, and the first one is no user at all: the decode must fail without
// first asking the heap for room for all of them (64 MiB of pointers).
TEST(TlVectorMemory, ACountTheBytesCannotBackDoesNotReserveItsRoom) {
    const std::uint32_t count = (16u << 20) / 4 - 8;
    QByteArray elements(qsizetype(count) * 4, '\0');
    const QByteArray badFirst = le32(0x12345678u);
    elements.replace(0, 4, badFirst);
    const QByteArray body = contactsWithUsers(count, elements);

    largestRequest = 0;
    counting = true;
    bool failed = false;
    try {
        TlDecoder decoder(body);
        decodeObject(decoder);
    } catch (const std::exception&) {
        failed = true;
    }
    counting = false;
    EXPECT_TRUE(failed);
    EXPECT_LE(largestRequest.load(), std::size_t(body.size()) + 4096);
}

// Elements smaller than their slot in the list make the list grow while it
// reads; every one arrives, in order.
TEST(TlVectorMemory, AListOfSmallObjectsGrowsAsItReads) {
    for (std::uint32_t count : {1u, 3u, 4u, 5u, 64u, 1000u}) {
        QByteArray elements;
        for (std::uint32_t i = 0; i < count; ++i)
            elements += le32(kUserEmpty) + le64(i);
        TlDecoder decoder(contactsWithUsers(count, elements));
        const auto contacts = std::dynamic_pointer_cast<const tg::ContactsContactsObj>(decodeObject(decoder));
        ASSERT_TRUE(contacts);
        ASSERT_EQ(contacts->users.size(), qsizetype(count));
        for (const auto& user : contacts->users)
            EXPECT_STREQ(user->className(), "UserEmpty");
        EXPECT_EQ(decoder.remaining(), 0);
    }
}

} // namespace
