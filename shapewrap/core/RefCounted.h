// The reference-counting discipline of the filter's long-lived things and
// the naming base of the scene, its cameras and its objects.
#pragma once

#include <stdint.h>

#include "shapewrap/core/CoreMemory.h"

// Holders take a reference by incrementing count; Release destroys the
// object when the count falls to 0 or below, so an object nobody took a
// reference to dies at its first Release.
class RefCounted : public CoreObject {
public:
    RefCounted();
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;
    virtual ~RefCounted();
    virtual void Release();

    void AddReference() { ++count; }
    int32_t count = 0;

    // Objects alive now, for leak checks.
    static int32_t LiveCount();
};

class NamedObject : public RefCounted {
public:
    virtual CoreString GetName() const { return name_; }
    // Requests update bits 66 (name and geometry).
    virtual void SetName(const char* name);
    virtual int32_t TypeNameId() const { return 572; }

    const char* Name() const { return name_.c_str(); }

private:
    CoreString name_;
};

// Release that tolerates null.
inline void ReleaseObject(RefCounted* object) {
    if (object) object->Release();
}

// A growable array of counted pointers: Add takes a reference, Remove and
// ReleaseAll release.
template <typename T>
class PointerArray {
public:
    ~PointerArray() { ReleaseAll(); }

    void SetSize(int32_t n) { items_.SetSize(n); }
    int32_t Add(T* object) {
        int32_t index = items_.Add(object);
        if (object) object->AddReference();
        return index;
    }
    // The first occurrence; nothing when absent.
    void Remove(T* object) {
        int32_t index = IndexOf(object);
        if (index < 0) return;
        items_.RemoveAt(index);
        ReleaseObject(object);
    }
    void ReleaseAll() {
        for (int32_t i = 0; i < items_.Count(); ++i) ReleaseObject(items_[i]);
        items_.SetSize(0);
    }
    // Without releasing.
    void RemoveAt(int32_t index, int32_t n) { items_.RemoveAt(index, n); }
    int32_t IndexOf(const T* object) const {
        for (int32_t i = 0; i < items_.Count(); ++i)
            if (items_[i] == object) return i;
        return -1;
    }
    bool Contains(const T* object) const { return IndexOf(object) >= 0; }
    int32_t Count() const { return items_.Count(); }
    T* operator[](int32_t i) const { return items_[i]; }

private:
    GrowArray<T*> items_;
};
