// The predefined atoms the library itself names: each is its name's
// position in kQSPredefinedAtoms (QSAtomNames.cpp), fixed for the whole
// library.
#pragma once

#include "pdflib/core/QSStrTable.h"

// Gives numbers to names, so that code can compare an atom with a constant instead of comparing
// text. A number is only right while the table keeps its order: moving an entry there without
// changing it here makes the constant stand for another name. The values rise but leave gaps, as
// from 9 to 17, so a new constant takes its number from the table and not from its neighbour here.
constexpr QSAtom kQSAtomStartxref = 1;  // startxref
constexpr QSAtom kQSAtomXref = 2;  // xref
constexpr QSAtom kQSAtomTrailer = 3;  // trailer
constexpr QSAtom kQSAtomSize = 4;
constexpr QSAtom kQSAtomRoot = 5;
constexpr QSAtom kQSAtomR = 6;
constexpr QSAtom kQSAtomF = 7;
// Lower-case f has its own number, apart from kQSAtomF, which is 7, because PDF names are
// case-sensitive.
constexpr QSAtom kQSAtomFree = 8;  // f
constexpr QSAtom kQSAtomInUse = 9;  // n
constexpr QSAtom kQSAtomID = 17;
constexpr QSAtom kQSAtomLength = 18;
constexpr QSAtom kQSAtomFilter = 20;
constexpr QSAtom kQSAtomEncodeParms = 21;
constexpr QSAtom kQSAtomDecodeParms = 22;
constexpr QSAtom kQSAtomFFilter = 23;
constexpr QSAtom kQSAtomFEncodeParms = 24;
constexpr QSAtom kQSAtomFDecodeParms = 25;
constexpr QSAtom kQSAtomBitsPerComponent = 28;
constexpr QSAtom kQSAtomDP = 44;
constexpr QSAtom kQSAtomDictOpen = 47;  // <<
constexpr QSAtom kQSAtomDictClose = 48;  // >>
constexpr QSAtom kQSAtomEOF = 49;  // %%EOF
constexpr QSAtom kQSAtomPrev = 99;
constexpr QSAtom kQSAtomUncompressed = 258;
constexpr QSAtom kQSAtomK = 259;
constexpr QSAtom kQSAtomEndOfLine = 260;
constexpr QSAtom kQSAtomEncodedByteAlign = 261;
constexpr QSAtom kQSAtomColumns = 262;
constexpr QSAtom kQSAtomRows = 263;
constexpr QSAtom kQSAtomEndOfBlock = 264;
constexpr QSAtom kQSAtomBlackIs1 = 265;
constexpr QSAtom kQSAtomPredictor = 266;
constexpr QSAtom kQSAtomColors = 267;
constexpr QSAtom kQSAtomEarlyChange = 268;
constexpr QSAtom kQSAtomQFactor = 269;
constexpr QSAtom kQSAtomHSamples = 270;
constexpr QSAtom kQSAtomVSamples = 271;
constexpr QSAtom kQSAtomColorTransform = 272;
constexpr QSAtom kQSAtomEffort = 273;
constexpr QSAtom kQSAtomOwner = 275;
constexpr QSAtom kQSAtomUser = 276;
constexpr QSAtom kQSAtomPerms = 277;
constexpr QSAtom kQSAtomStandard = 278;
constexpr QSAtom kQSAtomDOS = 288;
constexpr QSAtom kQSAtomO = 316;
constexpr QSAtom kQSAtomP = 317;
constexpr QSAtom kQSAtomU = 320;
constexpr QSAtom kQSAtomV = 321;
// From here to kQSAtomFl each filter's full name is followed by its short form, as 341 and 342.
// The two are different atoms, so a test for a filter has to compare with both.
constexpr QSAtom kQSAtomASCIIHexDecode = 341;
constexpr QSAtom kQSAtomAHx = 342;
constexpr QSAtom kQSAtomASCII85Decode = 343;
constexpr QSAtom kQSAtomA85 = 344;
constexpr QSAtom kQSAtomLZWDecode = 345;
constexpr QSAtom kQSAtomLZW = 346;
constexpr QSAtom kQSAtomDCTDecode = 347;
constexpr QSAtom kQSAtomDCT = 348;
constexpr QSAtom kQSAtomCCITTFaxDecode = 349;
constexpr QSAtom kQSAtomCCF = 350;
constexpr QSAtom kQSAtomRunLengthDecode = 351;
constexpr QSAtom kQSAtomRL = 352;
constexpr QSAtom kQSAtomFlateDecode = 353;
constexpr QSAtom kQSAtomFl = 354;
constexpr QSAtom kQSAtomCanEdit = 358;
constexpr QSAtom kQSAtomProduct = 359;
