/*
 * Tracks how many counted objects are alive, destroys each when its last reference goes, and
 * requests an update on renaming.
 */
#include "shapewrap/core/RefCounted.h"

#include "shapewrap/core/CoreContext.h"

namespace {
int32_t gLive = 0;
}

RefCounted::RefCounted() { ++gLive; }
RefCounted::~RefCounted() { --gLive; }

void RefCounted::Release() {
    if (--count <= 0) delete this;
}

int32_t RefCounted::LiveCount() { return gLive; }

void NamedObject::SetName(const char* name) {
    name_.Assign(name);
    RequestUpdate(kUpdateName | kUpdateGeometry);
}
