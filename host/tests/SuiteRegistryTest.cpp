// The suite registry through the BasicSuiteProcs record a module gets.
#include <gtest/gtest.h>

#include <string>

#include "host/kdm/SuiteRegistry.h"

namespace {

// The two procedures return different numbers, so a result shows which one a slot reached.
int32 PIAPI Answer7() { return 7; }
int32 PIAPI Answer9() { return 9; }

// A suite as a module sees it: a record of procedure pointers. Add receives the number of slots,
// 2, along with the table, so the two must be changed together.
struct TwoSlots {
    int32 (PIAPI* first)();
    int32 (PIAPI* second)();
};
// The tables hold the same procedures in opposite order, so first() alone tells them apart: 7 for
// Suite A, 9 for Suite B.
const TwoSlots tableA{&Answer7, &Answer9};
const TwoSlots tableB{&Answer9, &Answer7};

// A registry made active, with two suites in it. The order of the members matters: active refers
// to registry, so it must be built after it and destroyed before it.
struct Fixture {
    SuiteRegistry registry;
    SuiteRegistry::Active active{registry};
    BasicSuiteProcs* basic = registry.Procs();
    Fixture()
    {
        registry.Add("Suite A", 2, &tableA, 2);
        registry.Add("Suite B", 1, &tableB, 2);
    }
    // Goes through the record's procedure as a module would; the cast gives the typed pointer the
    // void form that AcquireSuite fills in.
    int32 Acquire(const char* name, int32 version, const TwoSlots** table)
    {
        return basic->AcquireSuite(name, version, (const void**)table);
    }
};

TEST(SuiteRegistry, AcquiresOnlyTheExactNameAndVersion)
{
    Fixture f;
    struct Case {
        const char* name;
        int32 version;
        bool served;
    } cases[] = {
        {"Suite A", 2, true},
        {"Suite A", 0x70000 | 2, true},   // only the low 16 bits of the version count
        {"Suite A", 1, false},
        {"Suite A", 3, false},
        {"suite a", 2, false},
        {"Suite A ", 2, false},
        {"Suite B", 1, true},
        {"", 1, false},
        {nullptr, 1, false},
    };
    int served = 0;
    for (const Case& c : cases) {
        const TwoSlots* table = (const TwoSlots*)&tableB;   // must be cleared on failure
        const int32 result = f.Acquire(c.name, c.version, &table);
        SCOPED_TRACE(c.name ? c.name : "(null)");
        if (c.served) {
            ++served;
            EXPECT_EQ(result, 0);
            ASSERT_NE(table, nullptr);
            // Calling through the table proves that the right one was returned, not merely some
            // non-null pointer.
            EXPECT_EQ(table->first(), std::string(c.name) == "Suite A" ? 7 : 9);
            EXPECT_EQ(f.basic->ReleaseSuite(c.name, c.version), 0);
        } else {
            EXPECT_NE(result, 0);
            EXPECT_EQ(table, nullptr);
        }
    }
    // The version 2 and 0x70000 | 2 rows both count for Suite A; the refused rows add nothing.
    EXPECT_EQ(f.registry.Acquires("Suite A"), 2);
    EXPECT_EQ(f.registry.Acquires("Suite B"), 1);
    EXPECT_TRUE(f.registry.Leaks().empty());
    EXPECT_TRUE(f.registry.Faults().empty());
    // Unlike Acquires, this counts the refused calls too: 9 in all.
    EXPECT_EQ(f.registry.AcquireCalls(), (int32)(sizeof cases / sizeof cases[0]));
}

TEST(SuiteRegistry, CountsPerNameAndReportsLeaksAndStrayReleases)
{
    Fixture f;
    const TwoSlots* table = nullptr;
    ASSERT_EQ(f.Acquire("Suite A", 2, &table), 0);
    ASSERT_EQ(f.Acquire("Suite A", 2, &table), 0);
    ASSERT_EQ(f.Acquire("Suite B", 1, &table), 0);
    EXPECT_EQ(f.basic->ReleaseSuite("Suite A", 2), 0);
    // Two acquires less one release; Suite B's count is separate.
    EXPECT_EQ(f.registry.Outstanding("Suite A"), 1);
    EXPECT_EQ(f.registry.Outstanding("Suite B"), 1);
    EXPECT_EQ(f.basic->ReleaseSuite("Suite B", 1), 0);
    EXPECT_NE(f.basic->ReleaseSuite("Suite B", 1), 0);      // one release too many
    EXPECT_NE(f.basic->ReleaseSuite("Suite C", 1), 0);      // never acquired
    ASSERT_EQ(f.registry.Leaks().size(), 1u);
    // A leak is reported once per suite with the surplus, here 2 - 1 = 1.
    EXPECT_EQ(f.registry.Leaks()[0], "suite Suite A: acquired 1 more times than released");
    ASSERT_EQ(f.registry.Faults().size(), 2u);
    EXPECT_NE(f.registry.Faults()[0].find("Suite B 1 with nothing acquired"), std::string::npos);
    // The refused second release is a fault and does not count as a release.
    EXPECT_EQ(f.registry.Releases("Suite B"), 1);
}

TEST(SuiteRegistry, TheChosenAcquireFailsAndOnlyIt)
{
    // Places the failure at the first, middle and last of three acquires, each time with a new
    // registry so that the count of calls starts again.
    for (int32 k = 1; k <= 3; ++k) {
        Fixture f;
        f.registry.FailAcquire(k);
        int failures = 0;
        for (int32 call = 1; call <= 3; ++call) {
            const TwoSlots* table = nullptr;
            const int32 result = f.Acquire("Suite A", 2, &table);
            EXPECT_EQ(result != 0, call == k) << "acquire " << call << " with the " << k << "-th failing";
            EXPECT_EQ(table == nullptr, call == k);
            failures += result != 0;
        }
        EXPECT_EQ(failures, 1);
        EXPECT_EQ(f.registry.Acquires("Suite A"), 2);   // the failed one is not counted as held
        // k counts from 1 and the log from 0.
        EXPECT_NE(f.registry.Log()[(size_t)k - 1].find(" -> "), std::string::npos);
    }
}

TEST(SuiteRegistry, APoisonedTableRecordsCallsAfterTheLastRelease)
{
    Fixture f;
    // Set before the first acquire, so both pointers below come from a registry that poisons.
    f.registry.PoisonReleased(true);
    const TwoSlots* first = nullptr;
    const TwoSlots* second = nullptr;
    ASSERT_EQ(f.Acquire("Suite A", 2, &first), 0);
    ASSERT_EQ(f.Acquire("Suite A", 2, &second), 0);
    EXPECT_EQ(first->first(), 7);
    ASSERT_EQ(f.basic->ReleaseSuite("Suite A", 2), 0);
    EXPECT_EQ(first->second(), 9);   // one acquire still holds it
    EXPECT_TRUE(f.registry.Faults().empty());
    ASSERT_EQ(f.basic->ReleaseSuite("Suite A", 2), 0);
    // The pointer is used after the last release on purpose: the record stays readable, and its
    // slots now lead to traps that log the call.
    EXPECT_EQ(first->second(), errPlugInHostInsufficient);   // a trap, not the procedure
    ASSERT_EQ(f.registry.Faults().size(), 1u);
    // Slots are numbered from 0, so second is slot 1.
    EXPECT_EQ(f.registry.Faults()[0], "slot 1 of a released suite was called");
    // A fresh acquire gets live procedures again.
    const TwoSlots* again = nullptr;
    ASSERT_EQ(f.Acquire("Suite A", 2, &again), 0);
    EXPECT_EQ(again->first(), 7);
    EXPECT_EQ(f.basic->ReleaseSuite("Suite A", 2), 0);
}

TEST(SuiteRegistry, ARecordKeptPastItsRegistryAnswersFailure)
{
    // Outlives the block below, which ends the registry and its active state; the record itself
    // must still be callable afterwards.
    BasicSuiteProcs* kept;
    {
        SuiteRegistry registry;
        SuiteRegistry::Active active(registry);
        registry.Add("Suite A", 2, &tableA, 2);
        kept = registry.Procs();
    }
    // Starts non-null, so that the check below shows the failed acquire cleared it.
    const void* table = &tableA;
    EXPECT_NE(kept->AcquireSuite("Suite A", 2, &table), 0);
    EXPECT_EQ(table, nullptr);
    EXPECT_NE(kept->ReleaseSuite("Suite A", 2), 0);
}

// The suite is registered but no Active object exists, so the record has no registry to ask and
// must fail even for a correct name and version.
TEST(SuiteRegistry, NoActiveRegistryAnswersFailure)
{
    SuiteRegistry registry;
    registry.Add("Suite A", 2, &tableA, 2);
    const void* table = &tableA;
    EXPECT_NE(registry.Procs()->AcquireSuite("Suite A", 2, &table), 0);
    EXPECT_EQ(table, nullptr);
}

}  // namespace
