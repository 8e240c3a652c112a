// What reading a pinned document costs in heap: in proportion to what the
// drive keeps of it, whatever else the document holds within the size the
// readers take. This suite counts every heap block of the reading thread, so
// it runs in its own binary.

#include "data/index/drive_index.h"
#include "data/repository/drive_keyring.h"

#include "base/errors.h"
#include "support/sanitizers.h"
#include "support/storage/large_index.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>

#ifdef KELPBOX_ASAN
#include <sanitizer/allocator_interface.h>
#else
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}
#endif

namespace {

// Only the thread that reads counts: the test's own.
thread_local bool counting = false;
std::int64_t live = 0;
std::int64_t peak = 0;
// Past this many bytes live a request of the reader fails (std::bad_alloc),
// once, so that a reader that builds what it should not stops early.
std::int64_t ceiling = INT64_MAX;
bool overCeiling = false;

void note(std::int64_t bytes) {
    live += bytes;
    if (live > peak)
        peak = live;
}

} // namespace

#ifdef KELPBOX_ASAN
// The address checker owns the heap and reports each block through its hooks.
namespace {
void onMalloc(const volatile void*, std::size_t size) {
    if (counting)
        note(std::int64_t(size));
}
void onFree(const volatile void* block) {
    if (counting)
        note(-std::int64_t(__sanitizer_get_allocated_size(const_cast<const void*>(block))));
}
[[maybe_unused]] const int hooked = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
} // namespace
#else
// Every block of the process passes here; only the counting is ours.
extern "C" {
void* malloc(std::size_t size) {
    void* block = __libc_malloc(size);
    if (counting && block)
        note(std::int64_t(malloc_usable_size(block)));
    return block;
}
void* calloc(std::size_t count, std::size_t size) {
    void* block = __libc_calloc(count, size);
    if (counting && block)
        note(std::int64_t(malloc_usable_size(block)));
    return block;
}
void* realloc(void* old, std::size_t size) {
    const std::int64_t before = counting && old ? std::int64_t(malloc_usable_size(old)) : 0;
    void* block = __libc_realloc(old, size);
    if (counting && (block || size == 0))
        note((block ? std::int64_t(malloc_usable_size(block)) : 0) - before);
    return block;
}
void* memalign(std::size_t alignment, std::size_t size) {
    void* block = __libc_memalign(alignment, size);
    if (counting && block)
        note(std::int64_t(malloc_usable_size(block)));
    return block;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    *out = memalign(alignment, size);
    return *out ? 0 : ENOMEM;
}
void free(void* block) {
    if (counting && block)
        note(-std::int64_t(malloc_usable_size(block)));
    __libc_free(block);
}
}

void* operator new(std::size_t size) {
    if (counting && live + std::int64_t(size) > ceiling) {
        ceiling = INT64_MAX; // once: what unwinds may need the heap
        overCeiling = true;
        throw std::bad_alloc();
    }
    if (void* block = malloc(size))
        return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* block) noexcept { free(block); }
void operator delete[](void* block) noexcept { free(block); }
void operator delete(void* block, std::size_t) noexcept { free(block); }
void operator delete[](void* block, std::size_t) noexcept { free(block); }
#endif

namespace kelpbox {
namespace {

// The largest index the account road downloads, a document of the nesting
// the readers still take, and a size that shows a fault as well in less time.
constexpr qsizetype kIndexCap = qsizetype(64) << 20;
constexpr qsizetype kNestedSize = 20'000'000;
constexpr qsizetype kSmaller = qsizetype(16) << 20;

// Heap a read may take: a constant, and a share for each byte of what it keeps.
constexpr std::int64_t kSlack = std::int64_t(1) << 20;
constexpr std::int64_t kPerKeptByte = 16;

struct Outcome {
    std::int64_t peak = 0;
    std::int64_t kept = 0; // bytes of what was read, written back
    QString failure;       // the read's exception, empty when it read
    bool overCeiling = false;
};

// Runs `read` with the heap counted, failing its requests past `limit` bytes live.
Outcome measure(const std::function<std::int64_t()>& read, std::int64_t limit) {
    Outcome out;
    live = peak = 0;
    ceiling = limit;
    overCeiling = false;
    counting = true;
    try {
        out.kept = read();
    } catch (const std::bad_alloc&) {
    } catch (const Exception& e) {
        out.failure = e.message();
    }
    counting = false;
    ceiling = INT64_MAX;
    out.overCeiling = overCeiling;
    out.peak = peak;
    return out;
}

// A pinned document as the sync reads it, written back as it is kept.
std::int64_t readPinned(const QByteArray& bytes) {
    const IndexDocument read = readIndexDocument(bytes);
    switch (read.kind) {
    case IndexDocument::plain: return read.index.toDocument().size();
    case IndexDocument::envelope: return jsonDump(read.envelopeJson).size();
    default: return 0;
    }
}

// The index inside an envelope, once opened.
std::int64_t readSealed(const QByteArray& bytes) { return DriveIndex::fromDocument(bytes).toDocument().size(); }

QByteArray filesOf(int count) {
    const QByteArray whole = testing::largeIndex(count, 10).toDocument();
    const qsizetype at = whole.indexOf("\"files\":[") + 9;
    return whole.mid(at, whole.size() - at - 2);
}

// `unit` repeated, comma-separated, to fill `size` bytes with the rest around it.
QByteArray filled(const QByteArray& head, const QByteArray& unit, const QByteArray& tail, qsizetype size) {
    const qsizetype count = std::max<qsizetype>(1, (size - head.size() - tail.size() + 1) / (unit.size() + 1));
    QByteArray out;
    out.reserve(head.size() + count * (unit.size() + 1) + tail.size());
    out += head;
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0)
            out += ',';
        out += unit;
    }
    out += tail;
    return out;
}

// Empty lists nested as deep as the readers take them, side by side.
QByteArray nestedLists(int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); }

const QByteArray kHead = R"({"app":"kelpbox","version":2,"revision":7,"updatedAt":"2024-01-01T00:00:00.000Z",)";
const QByteArray kCrypto = R"({"kdf":"pbkdf2-sha256","salt":"AAAAAAAAAAAAAAAAAAAAAA==","iterations":210000,)"
                           R"("check":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="})";

struct Shape {
    const char* name;
    std::function<QByteArray()> document;
    bool reads;          // a valid index (or envelope) the drive keeps
    bool envelope = false; // read only as a pinned document
};

void PrintTo(const Shape& row, std::ostream* os) { *os << row.name; }

const Shape kShapes[] = {
    {"unknown_key_of_empty_lists",
     [] { return filled(kHead + R"("junk":[)", "[]", R"(],"folders":[],"files":[)" + filesOf(20) + "]}", kIndexCap); },
     true},
    {"unknown_key_of_a_file",
     [] {
         return filled(kHead + R"("folders":[],"files":[)" + filesOf(20) + R"(,{"junk":[)", "[]",
                       R"(],"id":"a","name":"a","size":0,"modified":"2024-01-01T00:00:00Z","parts":[]}]})", kIndexCap);
     },
     true},
    {"unknown_key_of_nested_lists",
     [] { return filled(kHead + R"("junk":[)", nestedLists(60), R"(],"folders":[],"files":[]})", kNestedSize); },
     true},
    {"nested_lists_as_the_document", [] { return filled("[", nestedLists(60), "]", kNestedSize); }, false},
    {"nested_lists_as_the_files",
     [] { return filled(kHead + R"("folders":[],"files":[)", nestedLists(60), "]}", kNestedSize); }, false},
    {"removed_ids_of_empty_texts",
     [] { return filled(kHead + R"("removed":[)", R"("")", R"(],"folders":[],"files":[]})", kIndexCap); }, true},
    {"nested_lists_as_removed_ids",
     [] { return filled(kHead + R"("removed":[)", nestedLists(60), R"(],"folders":[],"files":[]})", kNestedSize); },
     true},
    {"files_of_empty_lists",
     [] { return filled(kHead + R"("folders":[],"files":[)" + filesOf(20) + ",", "[]", "]}", kSmaller); }, false},
    {"files_of_empty_objects", [] { return filled(kHead + R"("folders":[],"files":[)", "{}", "]}", kSmaller); }, false},
    {"parts_of_empty_lists",
     [] {
         return filled(kHead + R"("folders":[],"files":[{"id":"a","name":"a","size":0,)"
                                   R"("modified":"2024-01-01T00:00:00Z","parts":[)",
                       "[]", "]}]}", kSmaller);
     },
     false},
    {"lineage_of_many_devices",
     [] {
         QByteArray text = kHead + R"("lineage":{)";
         for (int i = 0; text.size() < kSmaller - 64; ++i)
             text += (i ? ",\"" : "\"") + QByteArray::number(i, 36) + "\":" + QByteArray::number(i);
         return text + R"(},"folders":[],"files":[]})";
     },
     true},
    {"lineage_of_empty_lists",
     [] {
         QByteArray text = kHead + R"("lineage":{)";
         for (int i = 0; text.size() < kSmaller - 64; ++i)
             text += (i ? ",\"" : "\"") + QByteArray::number(i, 36) + "\":[]";
         return text + R"(},"folders":[],"files":[]})";
     },
     true},
    {"envelope_with_an_unknown_key",
     [] {
         return filled(R"({"app":"kelpbox","encrypted":true,"crypto":)" + kCrypto + R"(,"data":"AAAA","junk":[)", "[]",
                       "]}", kIndexCap);
     },
     true, true},
};

class IndexReadMemory : public ::testing::TestWithParam<Shape> {};

TEST_P(IndexReadMemory, StaysInProportionToWhatIsKept) {
    const QByteArray document = GetParam().document();
    ASSERT_LE(document.size(), kIndexCap);
    const struct {
        const char* name;
        std::int64_t (*read)(const QByteArray&);
    } readers[] = {{"pinned", readPinned}, {"sealed", readSealed}};
    for (const auto& reader : readers) {
        if (GetParam().envelope && reader.read == readSealed)
            continue;
        SCOPED_TRACE(reader.name);
        // The ceiling stops a reader that builds the document long before it
        // takes gigabytes; the bound is then checked on what it kept.
        const Outcome read = measure([&] { return reader.read(document); }, kSlack + kPerKeptByte * kIndexCap / 64);
        ASSERT_FALSE(read.overCeiling) << "the read took more than " << kSlack + kPerKeptByte * kIndexCap / 64
                                       << " bytes of heap for a document of " << document.size();
        if (GetParam().reads) {
            EXPECT_GT(read.kept, 0) << read.failure.toStdString();
        }
        EXPECT_LE(read.peak, kSlack + kPerKeptByte * read.kept)
            << "kept " << read.kept << " bytes of a document of " << document.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, IndexReadMemory, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

// The bound holds for a real drive's index, which keeps all it holds, so it
// is not loose enough to let a reader build a document twice over.
TEST(IndexReadMemoryOfARealDrive, KeepsToTheSameBound) {
    const QByteArray document = testing::largeIndex(20'000, 1'000).toDocument();
    const Outcome read = measure([&] { return readPinned(document); }, INT64_MAX);
    ASSERT_TRUE(read.failure.isEmpty()) << read.failure.toStdString();
    EXPECT_EQ(read.kept, document.size());
    EXPECT_LE(read.peak, kSlack + kPerKeptByte * read.kept);
    EXPECT_GE(read.peak, read.kept) << "the heap is not counted";
}

} // namespace
} // namespace kelpbox
