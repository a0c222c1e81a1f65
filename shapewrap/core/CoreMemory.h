// Memory of the 3D filter's core: every object and array comes from one
// allocator that the module plugs in (host buffers, else the local heap;
// natively malloc). A failed allocation throws ErrData 909, which the module
// catches at each of its Win32 and DLL edges.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// The core's one exception type: 909 out of memory, 910 a host data
// request failed.
struct ErrData {
    int32_t code;
    explicit ErrData(int32_t errorCode) : code(errorCode) {}
};

enum { kErrOutOfMemory = 909, kErrResourceUnavailable = 910 };

// allocate gives size bytes or null; release takes back what allocate gave
// (never null).
struct CoreAllocator {
    void* (*allocate)(void* context, size_t size);
    void (*release)(void* context, void* block);
    void* context;
};

// Null restores malloc and free. Blocks must go back to the allocator that
// gave them: switch only while the core holds nothing.
void SetCoreAllocator(const CoreAllocator* allocator);

void* CoreAllocate(size_t size);  // never null; throws ErrData 909
void CoreFree(void* block);       // null is ignored

// Classes of the core take their instances from the core's allocator.
struct CoreObject {
    static void* operator new(size_t size) { return CoreAllocate(size); }
    static void operator delete(void* block) { CoreFree(block); }
};

// A growable array of plain values (no constructors run): data, count,
// capacity and grow step. Growing past the capacity takes the larger of the
// new count and capacity + step, step being the set grow step or, when that
// is 0, count / 8 clamped to 4..1024; new elements are zero. A count of 0
// releases the data.
template <typename T>
class GrowArray {
public:
    GrowArray() = default;
    GrowArray(const GrowArray&) = delete;
    GrowArray& operator=(const GrowArray&) = delete;
    ~GrowArray() { CoreFree(data_); }

    void SetGrowStep(int32_t step) { growStep_ = step; }
    void SetSize(int32_t n) {
        if (n <= 0) {
            CoreFree(data_);
            data_ = nullptr;
            count_ = capacity_ = 0;
            return;
        }
        if (!data_) {
            data_ = static_cast<T*>(CoreAllocate(sizeof(T) * size_t(n)));
            memset(static_cast<void*>(data_), 0, sizeof(T) * size_t(n));
            capacity_ = n;
        } else if (n > capacity_) {
            int32_t step = growStep_;
            if (step == 0) {
                step = count_ / 8;
                step = step < 4 ? 4 : step > 1024 ? 1024 : step;
            }
            int32_t capacity = capacity_ + step > n ? capacity_ + step : n;
            T* grown = static_cast<T*>(CoreAllocate(sizeof(T) * size_t(capacity)));
            memcpy(static_cast<void*>(grown), data_, sizeof(T) * size_t(count_));
            memset(static_cast<void*>(grown + count_), 0, sizeof(T) * size_t(capacity - count_));
            CoreFree(data_);
            data_ = grown;
            capacity_ = capacity;
        } else if (n > count_) {
            memset(static_cast<void*>(data_ + count_), 0, sizeof(T) * size_t(n - count_));
        }
        count_ = n;
    }
    int32_t Add(const T& value) {
        SetSize(count_ + 1);
        data_[count_ - 1] = value;
        return count_ - 1;
    }
    void RemoveAt(int32_t index, int32_t n = 1) {
        if (index < 0 || n <= 0 || index + n > count_) return;
        memmove(static_cast<void*>(data_ + index), data_ + index + n, sizeof(T) * size_t(count_ - index - n));
        count_ -= n;
    }

    int32_t Count() const { return count_; }
    int32_t Capacity() const { return capacity_; }
    T* Data() { return data_; }
    const T* Data() const { return data_; }
    T& operator[](int32_t i) { return data_[i]; }
    const T& operator[](int32_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    int32_t count_ = 0, capacity_ = 0, growStep_ = 0;
};

// Chained blocks for scratch records: each block starts with the link to
// the block allocated before it, then count x size bytes of payload.
void* AllocateChained(void*& head, size_t count, size_t size);  // gives the payload
void FreeChain(void*& head);

// A name: bytes ending in 0, from the core's allocator.
class CoreString {
public:
    CoreString() = default;
    explicit CoreString(const char* text) { Assign(text); }
    CoreString(const CoreString& other) { Assign(other.text_); }
    CoreString& operator=(const CoreString& other) {
        if (this != &other) Assign(other.text_);
        return *this;
    }
    ~CoreString() { CoreFree(text_); }

    void Assign(const char* text);
    const char* c_str() const { return text_ ? text_ : ""; }
    bool operator==(const char* other) const { return strcmp(c_str(), other ? other : "") == 0; }

private:
    char* text_ = nullptr;
};
