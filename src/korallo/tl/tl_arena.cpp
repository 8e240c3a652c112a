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
