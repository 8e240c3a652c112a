#pragma once

// Field types of the generated TL classes for bytes, text and vectors.
//
// A decoded object keeps its lists in the memory of its decode (TlArena),
// and its bytes and text there or in the input the decode holds; both live
// as long as the object does, so a large update batch costs no heap
// allocation per field. Values the client builds
// own their storage. Copies always own, so a value copied out of an object
// outlives the object; views (view(), utf8(), iteration) last only as long
// as the value they came from.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <utility>

namespace korallo {

namespace detail {

// Bytes either owned (a QByteArray with its own header) or referring to
// memory owned by the object that holds them (a raw QByteArray).
class HeldBytes {
public:
    HeldBytes() = default;
    explicit HeldBytes(QByteArray bytes) : bytes_(std::move(bytes)) {}
    HeldBytes(const HeldBytes& other) : bytes_(other.owning()) {}
    HeldBytes& operator=(const HeldBytes& other) {
        bytes_ = other.owning();
        return *this;
    }
    // Moving keeps what the value refers to: generated decoders move views
    // into place; nothing moves out of a decoded (const) object.
    HeldBytes(HeldBytes&&) noexcept = default;
    HeldBytes& operator=(HeldBytes&&) noexcept = default;

    static HeldBytes referTo(const char* data, qsizetype size) {
        HeldBytes held;
        held.bytes_ = QByteArray::fromRawData(data, size);
        return held;
    }

    const QByteArray& raw() const { return bytes_; }
    // An array that stays valid on its own: shared if owned, else a copy.
    QByteArray owning() const { return refers() ? QByteArray(bytes_.constData(), bytes_.size()) : bytes_; }

private:
    // Raw data has no header of its own (data_ptr() only reads here).
    bool refers() const { return !bytes_.isEmpty() && !const_cast<QByteArray&>(bytes_).data_ptr().isMutable(); }

    QByteArray bytes_;
};

} // namespace detail

// A TL `bytes` field.
class TlBytes {
public:
    TlBytes() = default;
    TlBytes(QByteArray bytes) : held_(std::move(bytes)) {}

    // For generated decoders: `data` lies in the decode's arena.
    static TlBytes referTo(const char* data, qsizetype size) {
        TlBytes b;
        b.held_ = detail::HeldBytes::referTo(data, size);
        return b;
    }

    QByteArrayView view() const { return held_.raw(); }
    const char* constData() const { return held_.raw().constData(); }
    qsizetype size() const { return held_.raw().size(); }
    bool isEmpty() const { return held_.raw().isEmpty(); }
    char at(qsizetype i) const { return held_.raw().at(i); }
    QByteArray toByteArray() const { return held_.owning(); }
    operator QByteArray() const { return held_.owning(); }

    friend bool operator==(const TlBytes& a, const TlBytes& b) { return a.held_.raw() == b.held_.raw(); }
    friend bool operator==(const TlBytes& a, const QByteArray& b) { return a.held_.raw() == b; }
    friend bool operator==(const TlBytes& a, const char* b) { return a.view() == QByteArrayView(b); }

private:
    detail::HeldBytes held_;
};

// A TL `string` field: UTF-8 as it came, converted when asked for. Malformed
// UTF-8 converts to U+FFFD, as the decoder's readString does.
class TlString {
public:
    TlString() = default;
    TlString(const QString& text) : held_(text.toUtf8()) {}

    // For generated decoders: `utf8` lies in the decode's arena.
    static TlString referTo(const char* utf8, qsizetype size) {
        TlString s;
        s.held_ = detail::HeldBytes::referTo(utf8, size);
        return s;
    }

    // Converts on every call; keep the result when it is needed often.
    QString toString() const { return QString::fromUtf8(held_.raw()); }
    operator QString() const { return toString(); }
    QByteArrayView utf8() const { return held_.raw(); }
    QByteArray toUtf8() const { return held_.owning(); }
    bool isEmpty() const { return held_.raw().isEmpty(); }

    friend bool operator==(const TlString& a, const TlString& b) { return a.held_.raw() == b.held_.raw(); }
    friend bool operator==(const TlString& a, const QString& b) { return a.toString() == b; }
    friend bool operator==(const TlString& a, const char* utf8) { return a.utf8() == QByteArrayView(utf8); }

private:
    detail::HeldBytes held_;
};

class TlArena;

// A TL `Vector` field: read-only, iterable, indexable.
template <typename T>
class TlList {
public:
    using value_type = T;
    using const_iterator = const T*;

    TlList() = default;
    TlList(QList<T> items) {
        if (!items.isEmpty())
            adopt(new QList<T>(std::move(items)));
    }
    TlList(std::initializer_list<T> items) : TlList(QList<T>(items)) {}
    TlList(const TlList& other) : TlList(other.toList()) {}
    TlList& operator=(const TlList& other) {
        if (this != &other)
            *this = TlList(other.toList());
        return *this;
    }
    TlList(TlList&& other) noexcept { take(other); }
    TlList& operator=(TlList&& other) noexcept {
        if (this != &other) {
            clear();
            take(other);
        }
        return *this;
    }
    ~TlList() { clear(); }

    // For generated decoders: a list of `count` elements that will be read
    // from the `remaining` bytes of the input, its room taken from the arena.
    // The count is only a claim until the elements are read, so the first
    // room is no larger than the remaining input and grows as they arrive.
    // The list destroys the elements it holds, the arena frees the room.
    void startIn(TlArena& arena, std::uint32_t count, qsizetype remaining);
    void appendInArena(T value) {
        if (size_ == capacity_)
            growInArena();
        new (data_ + size_) T(std::move(value));
        ++size_;
    }

    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    const T* constData() const { return data_; }
    qsizetype size() const { return size_; }
    bool isEmpty() const { return size_ == 0; }
    const T& at(qsizetype i) const { return data_[i]; }
    const T& operator[](qsizetype i) const { return data_[i]; }
    const T& first() const { return data_[0]; }
    const T& last() const { return data_[size_ - 1]; }
    QList<T> toList() const { return owned_ ? *owned_ : QList<T>(begin(), end()); }

    friend bool operator==(const TlList& a, const TlList& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const TlList& a, const QList<T>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    void adopt(QList<T>* list) {
        owned_ = list;
        data_ = const_cast<T*>(list->constData());
        size_ = list->size();
    }
    void clear() {
        if (owned_)
            delete owned_;
        else if (data_)
            std::destroy_n(data_, size_);
        owned_ = nullptr;
        data_ = nullptr;
        size_ = 0;
        capacity_ = 0;
        arena_ = nullptr;
    }
    void take(TlList& other) {
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        owned_ = std::exchange(other.owned_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        arena_ = std::exchange(other.arena_, nullptr);
    }
    void growInArena();

    // Elements in the arena (owned_ null) or in owned_'s storage.
    T* data_ = nullptr;
    qsizetype size_ = 0;
    QList<T>* owned_ = nullptr;
    // While reading into the arena: the room's size and where it came from.
    qsizetype capacity_ = 0;
    TlArena* arena_ = nullptr;
};

} // namespace korallo
