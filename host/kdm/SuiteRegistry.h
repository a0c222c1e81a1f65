// The host's suite registry: the procedure tables a host offers by name and
// version, handed out through BasicSuiteProcs and counted per name.
//
// Acquire answers a table only for the exact name and version (the low 16
// bits of the version); anything else answers errPlugInHostInsufficient.
// Every acquire and release is counted per name; a release with nothing
// acquired is a fault. For tests, the k-th acquire can be made to fail, and
// a released table can be poisoned: modules then get a copy of each table,
// and when the last acquire of a name is released the copy's slots are
// replaced by traps that record the call (a module that kept a released
// pointer is seen, not crashed into).
//
// The record procedures reach the active registry (Active scopes nest).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "hostapi/HostSuites.h"

class SuiteRegistry {
public:
    SuiteRegistry();
    ~SuiteRegistry();
    SuiteRegistry(const SuiteRegistry&) = delete;
    SuiteRegistry& operator=(const SuiteRegistry&) = delete;

    // Offers table (slots procedure words) under name and version; a later
    // Add of the same name and version replaces it.
    void Add(const char* name, int32 version, const void* table, int32 slots);

    // The record to hand modules; its procedures reach the active registry.
    // One record serves every registry and outlives them all, so a module
    // that keeps it meets a refusal, never freed memory.
    static BasicSuiteProcs* Procs();

    // ---- test knobs
    void FailAcquire(int32 k) { failAcquireAt_ = k; }     // the k-th acquire (from 1) fails; 0 none
    void PoisonReleased(bool poison) { poison_ = poison; }

    // ---- what was counted
    int32 Acquires(const std::string& name) const;        // successful acquires of name
    int32 Releases(const std::string& name) const;
    int32 Outstanding(const std::string& name) const { return Acquires(name) - Releases(name); }
    int32 AcquireCalls() const { return acquireCalls_; }   // every call, failed ones too
    // "acquire <name> <version>" and "release <name> <version>" in call
    // order, with " -> <result>" after a failed acquire.
    const std::vector<std::string>& Log() const { return log_; }
    // Releases without an acquire and calls into poisoned tables.
    const std::vector<std::string>& Faults() const { return faults_; }
    // "suite <name>: acquired n more times than released", one per name.
    std::vector<std::string> Leaks() const;

    class Active {
    public:
        explicit Active(SuiteRegistry& registry);
        ~Active();
        Active(const Active&) = delete;
        Active& operator=(const Active&) = delete;

    private:
        SuiteRegistry* outer_;
    };

    // Records a call to slot of a poisoned table (the traps' report).
    static void ReportPoisonedCall(int32 slot);

private:
    struct Offer {
        const void* table = nullptr;
        int32 slots = 0;
        // The copies handed out while poisoning; a poisoned copy stays
        // allocated (filled with traps) until the registry goes.
        std::vector<void*>* live = nullptr;
    };
    struct Counts {
        int32 acquires = 0, releases = 0;
    };
    static int32 PIAPI Acquire(const char* name, int32 version, const void** suite);
    static int32 PIAPI Release(const char* name, int32 version);
    int32 DoAcquire(const char* name, int32 version, const void** suite);
    int32 DoRelease(const char* name, int32 version);

    std::map<std::pair<std::string, int16>, Offer> offers_;
    std::map<std::string, Counts> counts_;
    std::vector<std::vector<void*>*> poisoned_;
    std::vector<std::string> log_, faults_;
    int32 acquireCalls_ = 0;
    int32 failAcquireAt_ = 0;
    bool poison_ = false;
    static SuiteRegistry* active_;
};
