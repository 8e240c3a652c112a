#pragma once

#include "korallo/tl/tl_decoder.h"
#include "korallo/tl/tl_values.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define KORALLO_TL_SINGLE_THREADED_CHECK 1
#endif

namespace korallo {

// Memory for every object of one decode: bump allocation, freed in one go
// when the last object made from it dies. A large update batch builds
// hundreds of thousands of small objects; one malloc and free each made
// the general-purpose heap the main cost of decoding.
//
// Each object holds one reference, released when it dies, on whatever
// thread. References taken while decoding are counted plainly and published
// once at the end of the decode, so building costs no atomic operation.
// The price: memory of a decode stays until its last object is gone, and
// so does its input when kept bytes and text refer to it.
class TlArena {
public:
    static TlArena* create();

    // Memory for one object, which holds a reference until it dies.
    void* allocate(std::size_t size, std::size_t align) {
        ++made_;
        return take(size, align);
    }
    // Drops the reference of one object. Like the standard shared_ptr, skips
    // the locked instruction while the process has only one thread.
    void release() {
#if KORALLO_TL_SINGLE_THREADED_CHECK
        if (__libc_single_threaded) {
            const std::int64_t left = refs_.load(std::memory_order_relaxed) - 1;
            refs_.store(left, std::memory_order_relaxed);
            if (left == 0)
                destroy();
            return;
        }
#endif
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            destroy();
    }
    // Ends the decode: publishes the objects' references, drops the decode's own.
    void finish();

    // Room for what an object of this decode holds (its bytes, text and
    // lists); it takes no reference of its own, the object's covers it.
    void* room(std::size_t size, std::size_t align) { return take(size, align); }
    // Bytes of the decode's input for an object to keep: the input itself
    // when it is a shared array (the arena then holds it for as long as it
    // lives), else a copy.
    const char* keep(QByteArrayView bytes, const QByteArray* sharedInput) {
        if (bytes.isEmpty())
            return nullptr;
        if (sharedInput) {
            if (input_.isNull())
                input_ = *sharedInput;
            return bytes.data();
        }
        char* at = take(std::size_t(bytes.size()), 1);
        std::memcpy(at, bytes.data(), std::size_t(bytes.size()));
        return at;
    }

private:
    struct Block {
        Block* next;
        std::size_t size;
    };
    // The decode's own reference, far above any count of objects, so that
    // objects dropped during the decode never bring the count to zero.
    static constexpr std::int64_t kDecodeRef = std::int64_t(1) << 48;

    // Room for the objects of a typical small answer, so that one needs no block.
    static constexpr std::size_t kInline = 512;

    TlArena() : cur_(inline_), end_(inline_ + kInline) {}
    char* take(std::size_t size, std::size_t align) {
        char* at = alignUp(cur_, align);
        if (at > end_ || std::size_t(end_ - at) < size)
            at = grow(size, align);
        cur_ = at + size;
        return at;
    }
    static char* alignUp(char* p, std::size_t align) {
        return reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(p) + align - 1) & ~(align - 1));
    }
    char* grow(std::size_t size, std::size_t align);
    void destroy();

    std::atomic<std::int64_t> refs_{kDecodeRef};
    std::int64_t made_ = 0;
    char* cur_;
    char* end_;
    Block* blocks_ = nullptr;
    QByteArray input_;
    std::size_t nextBlock_ = 0;
    alignas(std::max_align_t) char inline_[kInline];
};

// Gives the decoder an arena for the duration of the outermost decode call;
// nested calls find it already there and do nothing.
class TlArenaScope {
public:
    // Inline: every nested object passes here.
    explicit TlArenaScope(TlDecoder& decoder) : decoder_(decoder) {
        if (!decoder_.arena_)
            open();
    }
    ~TlArenaScope() {
        if (owned_)
            close();
    }
    TlArenaScope(const TlArenaScope&) = delete;
    TlArenaScope& operator=(const TlArenaScope&) = delete;

private:
    void open();
    void close();

    TlDecoder& decoder_;
    TlArena* owned_ = nullptr;
};

// Allocator for std::allocate_shared: the object and its control block come
// from the arena, and the control block's copy of the allocator is what
// releases the object's reference.
template <typename T>
class TlArenaAllocator {
public:
    using value_type = T;

    explicit TlArenaAllocator(TlArena* arena) : arena_(arena) {}
    template <typename U>
    TlArenaAllocator(const TlArenaAllocator<U>& other) : arena_(other.arena()) {}

    T* allocate(std::size_t n) { return static_cast<T*>(arena_->allocate(n * sizeof(T), alignof(T))); }
    void deallocate(T*, std::size_t) { arena_->release(); }

    TlArena* arena() const { return arena_; }
    template <typename U>
    bool operator==(const TlArenaAllocator<U>& other) const {
        return arena_ == other.arena();
    }

private:
    TlArena* arena_;
};

template <typename T>
void TlList<T>::startIn(TlArena& arena, std::uint32_t count, qsizetype remaining) {
    clear();
    arena_ = &arena;
    capacity_ = std::min<qsizetype>(count, std::max<qsizetype>(remaining, 0) / qsizetype(sizeof(T)));
    if (capacity_ > 0)
        data_ = static_cast<T*>(arena.room(sizeof(T) * std::size_t(capacity_), alignof(T)));
}

// Doubles the room; the old one stays with the arena until the decode's
// memory goes as a whole.
template <typename T>
void TlList<T>::growInArena() {
    const qsizetype capacity = std::max<qsizetype>(4, capacity_ * 2);
    T* room = static_cast<T*>(arena_->room(sizeof(T) * std::size_t(capacity), alignof(T)));
    if (data_) {
        std::uninitialized_move_n(data_, size_, room);
        std::destroy_n(data_, size_);
    }
    data_ = room;
    capacity_ = capacity;
}

} // namespace korallo
