// Every band splitter made from one row of a table's slot map: the row
// names the slot and the roles of its arguments; the templates below make
// the replacement (exact argument count, C calling convention), its band
// trampoline and its block layout from that text alone.
#pragma once

#include <cstddef>
#include <utility>

#include "extensions/parallel/BandRoles.h"
#include "extensions/parallel/Pool.h"
#include "hostapi/Bottlenecks.h"

// The tables parallel captures, in the order of capture and installation.
enum TableIndex : uint8 { kCore, kFilt, kMemo, kPntg, kSele, kBlnd, kRsmp, kDisp, kConv, kRast, kTableCount };

constexpr int kMostSlots = 128;
// Per table: the live table and the host's routine of every replaced slot.
struct SavedTable {
    void** live;
    void* saved[kMostSlots];
};
extern SavedTable SavedBottlenecks[kTableCount];

inline void* SavedRoutine(int table, int slot) { return SavedBottlenecks[table].saved[slot]; }
inline void** LiveTable(int table) { return SavedBottlenecks[table].live; }

enum RowKind : uint8 {
    kOwn,      // a splitter of its own
    kShared,   // one splitter for the rows of its group, the host routine in front of the block
    kCustom,   // written by hand; the row gives the slot (and roles where they serve)
};

struct SlotRow {
    uint8 slot;
    const char* roles;
    RowKind kind;
    uint8 group;
    band::Rule rule = band::kEvenBands;
    uint8 multipleArg = 0;   // kMultipleBands: the argument (from 1) that gives the multiple
    uint8 wholeArg = 0;      // an argument (from 1) whose 16-bit value 1 keeps the call whole; 0: none
};

// The bands of one call of row: its rule applied to the count.
inline band::BandPlan PlanRow(const SlotRow& row, const band::Shape& shape, const uint32* words)
{
    if (row.wholeArg && (int16)words[row.wholeArg - 1] == 1)
        return band::BandPlan();
    const int32 multiple = row.multipleArg ? (int32)words[row.multipleArg - 1] : 0;
    return band::PlanBands(band::CountOf(shape, words), MPThreadCount, row.rule, multiple);
}

template <size_t>
using Word = uint32;

// The host routine with the first sizeof...(A) words as its arguments.
template <size_t... A>
inline uint32 CallHost(void* routine, const uint32* words, std::index_sequence<A...>)
{
    return ((uint32(PIAPI*)(Word<A>...))routine)(words[A]...);
}

// A change to one band's arguments after the roles made them (a private
// scratch area): band index, band count, the band's words.
typedef void (*BandFix)(int bandIndex, int bands, uint32* words);

// Fills every block by the roles and runs the split (protocol steps 3 to 9).
void SplitBands(const band::Shape& shape, MPBandTrampoline proc, void* routineInFront, const uint32* words,
                const band::BandPlan& plan, BandFix fix = nullptr);

constexpr bool SameText(const char* a, const char* b)
{
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

template <class T>
constexpr size_t RowOfSlot(int slot)
{
    for (size_t i = 0; i < sizeof(T::rows) / sizeof(T::rows[0]); ++i)
        if (T::rows[i].slot == slot)
            return i;
    return (size_t)-1;
}

// The row whose splitter serves row i: itself, or the first of its group.
template <class T>
constexpr size_t RepresentativeOf(size_t i)
{
    if (T::rows[i].kind != kShared)
        return i;
    for (size_t j = 0; j < i; ++j)
        if (T::rows[j].kind == kShared && T::rows[j].group == T::rows[i].group)
            return j;
    return i;
}

template <class T, size_t I>
struct RowTraits {
    static constexpr SlotRow row = T::rows[I];
    static constexpr band::Shape shape = band::ParseShape(T::rows[I].roles, T::rows[I].kind == kShared);
    static constexpr size_t representative = RepresentativeOf<T>(I);
    static_assert(T::rows[I].kind == kCustom || shape.valid, "a slot's roles do not read");
    static_assert(SameText(T::rows[I].roles, T::rows[representative].roles), "a group's slots share their roles");
    static_assert(T::rows[I].rule == T::rows[representative].rule &&
                      T::rows[I].multipleArg == T::rows[representative].multipleArg &&
                      T::rows[I].wholeArg == T::rows[representative].wholeArg,
                  "a group's slots share their band rule");
};

template <class T, size_t R>
struct Splitter {
    using Traits = RowTraits<T, R>;
    static constexpr bool front = T::rows[R].kind == kShared;
    using Arguments = std::make_index_sequence<(size_t)Traits::shape.argc>;

    static void Band(uint8* block)
    {
        uint32 words[band::kMaxArgs];
        band::LoadBlock(Traits::shape, block, words);
        void* routine = front ? *(void**)block : SavedRoutine(T::table, T::rows[R].slot);
        CallHost(routine, words, Arguments{});
    }

    static uint32 Run(void* routine, const uint32* words, const band::BandPlan& plan, BandFix fix = nullptr)
    {
        if (!MPCanSplit() || !plan.split)
            return CallHost(routine, words, Arguments{});
        SplitBands(Traits::shape, &Band, front ? routine : nullptr, words, plan, fix);
        return 0;
    }

    static uint32 Run(void* routine, const uint32* words)
    {
        return Run(routine, words, PlanRow(T::rows[R], Traits::shape, words));
    }
};

// The replacement of row I: the host's routine of its own slot, through
// the splitter of its group (an MPSlotWrapper where the group is shared).
template <class T, size_t I, size_t... A>
uint32 PIAPI SlotWrapper(Word<A>... arguments)
{
    const uint32 words[sizeof...(A)] = {arguments...};
    return Splitter<T, RowTraits<T, I>::representative>::Run(SavedRoutine(T::table, T::rows[I].slot), words);
}

template <class T, size_t I, size_t... A>
void* WrapperAddress(std::index_sequence<A...>)
{
    return (void*)&SlotWrapper<T, I, A...>;
}

template <class T, size_t I>
void InstallRow()
{
    if constexpr (T::rows[I].kind != kCustom)
        LiveTable(T::table)[T::rows[I].slot] =
            WrapperAddress<T, I>(std::make_index_sequence<(size_t)RowTraits<T, I>::shape.argc>{});
}

template <class T, size_t... I>
void InstallRows(std::index_sequence<I...>)
{
    (InstallRow<T, I>(), ...);
}

// Every generated replacement of T written into its live table.
template <class T>
void InstallGenerated()
{
    InstallRows<T>(std::make_index_sequence<sizeof(T::rows) / sizeof(T::rows[0])>{});
}

// The host's routine of every row of T kept (before any table is written).
template <class T>
void CaptureRows()
{
    for (const SlotRow& r : T::rows)
        SavedBottlenecks[T::table].saved[r.slot] = LiveTable(T::table)[r.slot];
}
