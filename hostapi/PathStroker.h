// The host's path-stroker procedures (ParserCallBlock +132): eleven cdecl
// words, a dasher and a stroker object that take input points one at a time
// and deliver the stroke's outline point by point to a sink. Offsets are
// the contract between host and module; every one is asserted below.
//
// Input and output points are {x, y, kind} with kinds 0 move, 1 line, 2
// curve point (two controls then the end), 3 close. The stroke record's
// four values are the line width, cap (0 butt, 1 round, 2 square), join
// (0 miter, 1 round, 2 bevel) and miter limit, in the space of its matrix's
// inverse (user space): points arrive in device space and are taken back
// through the inverse, stroked, and sent forward again.
#pragma once

#include <stddef.h>
#include "HostTypes.h"

enum : int32 {
    strokePointMove = 0,
    strokePointLine = 1,
    strokePointCurve = 2,
    strokePointClose = 3,
};

struct StrokePoint {
    float x, y;
    int32 kind;
};
static_assert(sizeof(StrokePoint) == 12, "a stroke point is three words");

struct StrokeSink;
typedef uint8 (PIAPI *StrokeSinkProc)(StrokeSink* sink, const StrokePoint* point);
// Where the stroker's outline goes: the module's record.
struct StrokeSink {
    StrokeSinkProc proc;             // 0
    void* client;                    // 4
    int16 curvePoints;               // 8
};
static_assert(offsetof(StrokeSink, client) == 4 && offsetof(StrokeSink, curvePoints) == 8, "StrokeSink words");

// The allocation block handed to the constructors.
typedef void* (PIAPI *StrokeAllocateProc)(uint32 size, void* block);
typedef void (PIAPI *StrokeFreeProc)(void* pointer, void* memory);
struct StrokeAllocation {
    StrokeAllocateProc Allocate;     // 0: (size, this block)
    StrokeFreeProc Free;             // 4: (pointer, memory)
    void* memory;                    // 8
};
static_assert(offsetof(StrokeAllocation, memory) == 8, "StrokeAllocation words");

// What start stroker reads.
struct StrokeRecord {
    int32 one;                       // 0: 1
    float width;                     // 4: the four stroke values
    int32 cap;                       // 8
    int32 join;                      // 12
    float miterLimit;                // 16
    float matrix[6];                 // 20: user space to device space
    float inverse[6];                // 44
    StrokeSink* sink;                // 68
    int32 flag;                      // 72: the parameters' byte 77
    int32 zero[2];                   // 76
    int32 alsoOne;                   // 84
    float flatness;                  // 88: 0.25
};
static_assert(offsetof(StrokeRecord, width) == 4, "stroke width");
static_assert(offsetof(StrokeRecord, matrix) == 20, "stroke matrix");
static_assert(offsetof(StrokeRecord, inverse) == 44, "stroke inverse");
static_assert(offsetof(StrokeRecord, sink) == 68, "stroke sink");
static_assert(offsetof(StrokeRecord, flag) == 72, "stroke flag");
static_assert(offsetof(StrokeRecord, flatness) == 88, "stroke flatness");
static_assert(sizeof(StrokeRecord) == 92, "StrokeRecord is 23 words");

struct StrokeObject;  // the stroker or the dasher
// An object's first word: it takes one input point; false refuses it.
typedef uint8 (PIAPI *StrokeInputProc)(StrokeObject* object, const StrokePoint* point);

// What start dasher reads.
struct DashRecord {
    int32 one;                       // 0: 1
    int32 count;                     // 4: dash values, at most 12
    const float* values;             // 8
    float phase;                     // 12
    float matrix[6];                 // 16
    float inverse[6];                // 40
    StrokeObject* stroker;           // 64: where the dashes go
    int32 alsoOne;                   // 68
};
static_assert(offsetof(DashRecord, values) == 8, "dash values");
static_assert(offsetof(DashRecord, phase) == 12, "dash phase");
static_assert(offsetof(DashRecord, matrix) == 16, "dash matrix");
static_assert(offsetof(DashRecord, stroker) == 64, "dash stroker");
static_assert(sizeof(DashRecord) == 72, "DashRecord is 18 words");
constexpr int32 dashValuesLargest = 12;

typedef StrokeObject* (PIAPI *StrokeNewProc)(StrokeAllocation* allocation);
typedef void (PIAPI *StrokeFreeObjectProc)(StrokeObject* object);
typedef uint8 (PIAPI *StrokeStartProc)(StrokeObject* object, const void* record);
typedef uint8 (PIAPI *StrokeEndProc)(StrokeObject* object);
typedef void (PIAPI *StrokeUnusedProc)(void);

struct PathStrokerProcs {
    StrokeUnusedProc unused0;        // 0
    StrokeUnusedProc unused1;        // 1
    StrokeNewProc NewDasher;         // 2
    StrokeFreeObjectProc FreeDasher; // 3
    StrokeStartProc StartDasher;     // 4: (dasher, DashRecord*)
    StrokeEndProc EndDasher;         // 5
    StrokeUnusedProc unused6;        // 6
    StrokeNewProc NewStroker;        // 7
    StrokeFreeObjectProc FreeStroker;// 8
    StrokeStartProc StartStroker;    // 9: (stroker, StrokeRecord*)
    StrokeEndProc EndStroker;        // 10
};
static_assert(offsetof(PathStrokerProcs, NewDasher) == 4 * 2, "NewDasher is word 2");
static_assert(offsetof(PathStrokerProcs, FreeDasher) == 4 * 3, "FreeDasher is word 3");
static_assert(offsetof(PathStrokerProcs, StartDasher) == 4 * 4, "StartDasher is word 4");
static_assert(offsetof(PathStrokerProcs, EndDasher) == 4 * 5, "EndDasher is word 5");
static_assert(offsetof(PathStrokerProcs, NewStroker) == 4 * 7, "NewStroker is word 7");
static_assert(offsetof(PathStrokerProcs, FreeStroker) == 4 * 8, "FreeStroker is word 8");
static_assert(offsetof(PathStrokerProcs, StartStroker) == 4 * 9, "StartStroker is word 9");
static_assert(offsetof(PathStrokerProcs, EndStroker) == 4 * 10, "EndStroker is word 10");
static_assert(sizeof(PathStrokerProcs) == 4 * 11, "PathStrokerProcs is 11 words");
