// Procedure words for the slots of a table that must never be taken: slot
// n's trap calls Report(n) and answers errPlugInHostInsufficient. cdecl, so
// the caller pops whatever it pushed and a trap fits any slot's arguments.
#pragma once

#include "hostapi/HostTypes.h"

constexpr int32 kSlotTrapCount = 128;

namespace slottraps {

template <void (*Report)(int32), int32 Slot>
int32 PIAPI Trap()
{
    Report(Slot);
    return -30900;
}

template <void (*Report)(int32), int32... Slots>
struct Table {
    static void* const* Words()
    {
        static void* const words[sizeof...(Slots)] = {(void*)&Trap<Report, Slots>...};
        return words;
    }
};

template <void (*Report)(int32), int32 N, int32... Slots>
struct Make : Make<Report, N - 1, N - 1, Slots...> {};
template <void (*Report)(int32), int32... Slots>
struct Make<Report, 0, Slots...> {
    using type = Table<Report, Slots...>;
};

}  // namespace slottraps

// kSlotTrapCount words; slot n of a table of more slots takes the last one.
template <void (*Report)(int32)>
void* const* SlotTraps()
{
    return slottraps::Make<Report, kSlotTrapCount>::type::Words();
}

// Fills slots words of table with the traps.
template <void (*Report)(int32)>
void FillWithTraps(void* table, int32 slots)
{
    void** words = (void**)table;
    for (int32 slot = 0; slot < slots; ++slot)
        words[slot] = SlotTraps<Report>()[slot < kSlotTrapCount ? slot : kSlotTrapCount - 1];
}
