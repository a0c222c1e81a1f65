// Null-safe string and memory routines, numeric text helpers, seeds and
// the empty procedure. None of them raises.
#pragma once

#include <cstddef>
#include <cstdint>

int FSmemcmpSafe(const void* a, const void* b, size_t n);
const void* FSmemchrSafe(const void* block, int byte, size_t n);
size_t FSstrlenSafe(const char* string);
char* FSstrcpySafe(char* destination, const char* source);
char* FSstrncpySafe(char* destination, const char* source, size_t n);
int FSstrcmpSafe(const char* a, const char* b);
int FSstrncmpSafe(const char* a, const char* b, size_t n);
int FSstricmpSafe(const char* a, const char* b);
int FSstrnicmpSafe(const char* a, const char* b, size_t n);
char* FSstrdup(const char* string);
const char* FSstrchrSafe(const char* string, int byte);
const char* FSstrstrSafe(const char* string, const char* pattern);
char* FSstrcatSafe(char* destination, const char* source);
int FSsprintf(char* buffer, const char* format, ...);

uint16_t QSStrHash3(const char* string);
const void* QSMemSearch(const void* block, size_t length, const void* pattern, size_t patternLength);
const void* QSMemSearchBack(const void* block, size_t length, const void* pattern, size_t patternLength);
void QSIntToString(int32_t value, char* buffer);
int32_t QSAtoi(const char* text);
uint32_t QSGetTimeSeed();
uint32_t QSGetTickSeed();
// Where QSGetTickSeed takes its ticks from: null (the default) is the
// system clock; a program that must see time pass on cue (the content
// interpreter's deadlines in tests) sets its own.
typedef uint32_t (*QSTickSource)();
void QSSetTickSource(QSTickSource source);
QSTickSource QSGetTickSource();
uint32_t QSTimeSeconds();
int32_t PDRandom();
void QSNoOp(...);
