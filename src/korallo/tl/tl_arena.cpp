#include "korallo/tl/tl_arena.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace korallo {

namespace {

// A small first block keeps one-object answers cheap; blocks then double so
// that a large batch needs few of them.
constexpr std::size_t kFirstBlock = 2048;
constexpr std::size_t kLargestBlock = std::size_t(1) << 20;

// Largest blocks freed by one decode are kept for the next one, up to a
// bound: handing them back to the heap made it return the memory to the
// system and fault it in again on every large batch.
class BlockPool {
public:
    void* take() {
        std::lock_guard lock(mutex_);
        if (count_ == 0)
            return std::malloc(kLargestBlock);
        return free_[--count_];
    }
    void give(void* block) {
        {
            std::lock_guard lock(mutex_);
            if (count_ < kKept) {
                free_[count_++] = block;
                return;
            }
        }
        std::free(block);
    }

private:
    static constexpr std::size_t kKept = 16;
    std::mutex mutex_;
    void* free_[kKept] = {};
    std::size_t count_ = 0;
};

BlockPool& blockPool() {
    static BlockPool* pool = new BlockPool(); // never destroyed: objects may die during exit
    return *pool;
}

} // namespace

struct TlArena::CachedText {
    std::uint64_t words[3] = {0, 0, 0};
    std::size_t length = ~std::size_t(0); // none yet
    // Text seen once waits here and enters only when seen again, so that
    // one-off values (names, file names) cost no reference counting; hits
    // earn the cached text some protection against replacement.
    std::uint64_t candidate[3] = {0, 0, 0};
    std::size_t candidateLength = ~std::size_t(0);
    unsigned credit = 0;
    QString text;
};

QString TlArena::shortText(const char* data, std::size_t length, std::size_t available) {
    static_assert(kShortText == sizeof(CachedText::words) && kTextSlots == 64);
    // Small answers are not worth the table.
    if (!texts_ && ++uncachedTexts_ <= kUncachedTexts)
        return QString::fromUtf8(data, qsizetype(length));
    if (!texts_) {
        auto* table = reinterpret_cast<CachedText*>(take(sizeof(CachedText) * kTextSlots, alignof(CachedText)));
        for (std::size_t i = 0; i < kTextSlots; ++i)
            new (table + i) CachedText();
        texts_ = table;
    }
    std::uint64_t w[3] = {0, 0, 0};
    if (available >= sizeof(w)) {
        // Whole words, then the bytes past the text masked off.
        std::memcpy(w, data, sizeof(w));
        for (std::size_t i = 0; i < 3; ++i) {
            const std::size_t valid = length > i * 8 ? std::min<std::size_t>(length - i * 8, 8) : 0;
            w[i] &= valid == 8 ? ~std::uint64_t(0) : (std::uint64_t(1) << (valid * 8)) - 1;
        }
    } else {
        std::memcpy(w, data, length);
    }
    const std::uint64_t h = ((w[0] * 0x9e3779b97f4a7c15u) ^ (w[1] * 0xc2b2ae3d27d4eb4fu) ^ w[2] ^ length) *
                            0x165667b19e3779f9u;
    CachedText& slot = texts_[h >> 58];
    if (slot.length == length && slot.words[0] == w[0] && slot.words[1] == w[1] && slot.words[2] == w[2]) {
        slot.credit = std::min(slot.credit + 1, 4u);
        return slot.text;
    }
    const bool again = slot.candidateLength == length && slot.candidate[0] == w[0] &&
                       slot.candidate[1] == w[1] && slot.candidate[2] == w[2];
    if (!again || slot.credit > 0) {
        slot.credit -= slot.credit > 0 ? 1 : 0;
        std::memcpy(slot.candidate, w, sizeof(w));
        slot.candidateLength = length;
        return QString::fromUtf8(data, qsizetype(length));
    }
    slot.text = QString::fromUtf8(data, qsizetype(length));
    std::memcpy(slot.words, w, sizeof(w));
    slot.length = length;
    slot.candidateLength = ~std::size_t(0);
    return slot.text;
}

TlArena* TlArena::create() {
    return new TlArena();
}

char* TlArena::grow(std::size_t size, std::size_t align) {
    const std::size_t header = (sizeof(Block) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    nextBlock_ = nextBlock_ == 0 ? kFirstBlock : std::min(nextBlock_ * 2, kLargestBlock);
    const std::size_t bytes = std::max(nextBlock_, header + size + align);
    void* raw = bytes == kLargestBlock ? blockPool().take() : std::malloc(bytes);
    if (!raw)
        throw std::bad_alloc();
    auto* block = static_cast<Block*>(raw);
    block->next = blocks_;
    block->size = bytes;
    blocks_ = block;
    char* at = alignUp(static_cast<char*>(raw) + header, align);
    end_ = static_cast<char*>(raw) + bytes;
    return at;
}

void TlArena::finish() {
    if (texts_) {
        for (std::size_t i = 0; i < kTextSlots; ++i)
            texts_[i].~CachedText();
        texts_ = nullptr;
    }
    const std::int64_t delta = made_ - kDecodeRef;
    made_ = 0;
    if (refs_.fetch_add(delta, std::memory_order_acq_rel) + delta == 0)
        destroy();
}

void TlArena::destroy() {
    for (Block* b = blocks_; b;) {
        Block* next = b->next;
        if (b->size == kLargestBlock)
            blockPool().give(b);
        else
            std::free(b);
        b = next;
    }
    delete this;
}

void TlArenaScope::open() {
    owned_ = TlArena::create();
    decoder_.arena_ = owned_;
}

void TlArenaScope::close() {
    decoder_.arena_ = nullptr;
    owned_->finish();
}

} // namespace korallo
