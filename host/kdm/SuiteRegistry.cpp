/*
 * Hands suite tables to modules by name and version, and counts acquires and releases per name.
 * The two procedures a module calls carry no registry argument, so they work on the one the
 * innermost Active scope has set. With poison on, a module gets a copy of the table, whose slots
 * become traps once the name is fully released; a late call is then recorded as a fault.
 */
#include "host/kdm/SuiteRegistry.h"

#include <cstdio>
#include <utility>

#include "host/kdm/SlotTraps.h"

SuiteRegistry* SuiteRegistry::active_ = nullptr;

namespace {

std::string VersionText(const char* name, int32 version)
{
    char text[32];
    snprintf(text, sizeof text, " %d", (int)(int16)version);
    return std::string(name ? name : "(null)") + text;
}

}  // namespace

SuiteRegistry::SuiteRegistry() = default;

BasicSuiteProcs* SuiteRegistry::Procs()
{
    // One table serves every registry, since its procedures look up active_ at each call.
    static BasicSuiteProcs procs{&SuiteRegistry::Acquire, &SuiteRegistry::Release};
    return &procs;
}

SuiteRegistry::~SuiteRegistry()
{
    // A copy is either live in its offer or in poisoned_, so each is deleted once. Pointers a
    // module still holds to them end here.
    for (auto& offer : offers_)
        delete offer.second.live;
    for (std::vector<void*>* copy : poisoned_)
        delete copy;
}

void SuiteRegistry::Add(const char* name, int32 version, const void* table, int32 slots)
{
    // Only the table's address is kept, so the table must outlive its use. The version is cut to
    // 16 bits here and in both lookups, so the keys match.
    Offer& offer = offers_[{name, (int16)version}];
    offer.table = table;
    offer.slots = slots;
}

int32 SuiteRegistry::Acquires(const std::string& name) const
{
    auto found = counts_.find(name);
    return found == counts_.end() ? 0 : found->second.acquires;
}

int32 SuiteRegistry::Releases(const std::string& name) const
{
    auto found = counts_.find(name);
    return found == counts_.end() ? 0 : found->second.releases;
}

std::vector<std::string> SuiteRegistry::Leaks() const
{
    std::vector<std::string> leaks;
    // Versions of a name share one count: acquiring 2 and 3 and releasing one leaves 1.
    for (const auto& count : counts_)
        if (count.second.acquires > count.second.releases) {
            char line[200];
            snprintf(line, sizeof line, "suite %s: acquired %d more times than released", count.first.c_str(),
                     (int)(count.second.acquires - count.second.releases));
            leaks.push_back(line);
        }
    return leaks;
}

int32 SuiteRegistry::DoAcquire(const char* name, int32 version, const void** suite)
{
    // Counted before any check, so failAcquireAt_ numbers all calls from 1, failed ones included.
    ++acquireCalls_;
    if (suite)
        *suite = nullptr;
    const std::string what = VersionText(name, version);
    auto fail = [&](int32 result) {
        log_.push_back("acquire " + what + " -> " + std::to_string(result));
        return result;
    };
    if (!name || !suite)
        return fail(errPlugInHostInsufficient);
    if (failAcquireAt_ > 0 && acquireCalls_ == failAcquireAt_)
        return fail(errPlugInHostInsufficient);
    auto found = offers_.find({name, (int16)version});
    if (found == offers_.end())
        return fail(errPlugInHostInsufficient);
    Offer& offer = found->second;
    log_.push_back("acquire " + what);
    ++counts_[name].acquires;
    if (!poison_) {
        *suite = offer.table;
        return noErr;
    }
    // Later acquires share this copy until it is poisoned; the next one then makes a new copy, and
    // old pointers still reach traps.
    if (!offer.live) {
        void* const* words = (void* const*)offer.table;
        offer.live = new std::vector<void*>(words, words + offer.slots);
    }
    *suite = offer.live->data();
    return noErr;
}

int32 SuiteRegistry::DoRelease(const char* name, int32 version)
{
    const std::string what = VersionText(name, version);
    log_.push_back("release " + what);
    if (!name) {
        faults_.push_back("release of a suite without a name");
        return errPlugInHostInsufficient;
    }
    Counts& count = counts_[name];
    // Refused without counting, so releases never exceed acquires.
    if (count.releases >= count.acquires) {
        faults_.push_back("release " + what + " with nothing acquired");
        return errPlugInHostInsufficient;
    }
    ++count.releases;
    auto found = offers_.find({name, (int16)version});
    if (found == offers_.end()) {
        faults_.push_back("release " + what + ": no such version was acquired");
        return errPlugInHostInsufficient;
    }
    // Poison once no acquire of the name is left: a module may hold the
    // same table twice and give back one.
    if (poison_ && count.releases == count.acquires && found->second.live) {
        std::vector<void*>* copy = found->second.live;
        // Overwritten in place, because the module's old pointer leads to this memory; it is kept
        // until the registry goes.
        FillWithTraps<&SuiteRegistry::ReportPoisonedCall>(copy->data(), (int32)copy->size());
        poisoned_.push_back(copy);
        found->second.live = nullptr;
    }
    return noErr;
}

int32 PIAPI SuiteRegistry::Acquire(const char* name, int32 version, const void** suite)
{
    if (!active_) {
        if (suite)
            *suite = nullptr;
        return errPlugInHostInsufficient;
    }
    return active_->DoAcquire(name, version, suite);
}

int32 PIAPI SuiteRegistry::Release(const char* name, int32 version)
{
    return active_ ? active_->DoRelease(name, version) : errPlugInHostInsufficient;
}

void SuiteRegistry::ReportPoisonedCall(int32 slot)
{
    if (active_)
        active_->faults_.push_back("slot " + std::to_string(slot) + " of a released suite was called");
}

// The previous registry is saved before active_ changes, so nested scopes must end in reverse
// order.
SuiteRegistry::Active::Active(SuiteRegistry& registry) : outer_(active_)
{
    active_ = &registry;
}

SuiteRegistry::Active::~Active()
{
    active_ = outer_;
}
