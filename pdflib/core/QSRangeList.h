// Lists of byte ranges {offset, length}, stored in pieces of at most
// 30,000 bytes: what a progressive file has asked for and what it lacks.
#pragma once

#include <cstdint>

#include "pdflib/core/QSErrors.h"

struct QSRange {
    uint32_t offset;
    uint32_t length;
};

struct QSRangeList {
    uint32_t count;
    uint32_t capacity;
    QSRange* entries;
};

constexpr uint32_t kQSRangePiece = 30000;
constexpr uint32_t kQSRangeListStep = 20;

QSRangeList* QSRangeListNew();
int QSRangeListAdd(QSRangeList* list, uint32_t offset, uint32_t length);
int QSRangeListAddArray(QSRangeList* list, const QSRange* ranges, uint32_t count);
int QSRangeListGet(const QSRangeList* list, uint32_t index, uint32_t* offset, uint32_t* length);
void QSRangeListClear(QSRangeList* list);
// Adds [offset, offset + length) less whatever `minus` covers.
void QSRangeListAddMinus(QSRangeList* list, uint32_t offset, uint32_t length, const QSRangeList* minus);
// out = the parts of a's ranges that b does not cover.
void QSRangeListSubtract(const QSRangeList* b, const QSRangeList* a, QSRangeList* out);
void QSRangeListFree(QSRangeList* list);
