// Scripting parameters as text: Key=Value words in, readable lines out.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/Descriptors.h"

// ---- text form -----------------------------------------------------------------
// "Amnt=50 SphM=HrzO Scl=1.5 Flag=true DspF=/some/path". Keys and enumeration
// values are 1 to 4 characters, padded with blanks ("Shr" is 'Shr '). A path
// is stored with a terminating zero, as the plug-in library writes paths, and
// prints up to its first zero, in double quotes when it holds blanks. A point
// is "x,y" and a list of points "x,y;x,y;..." (ShrP="0,1;10,64;0,128"), each
// point an object of class 'Pnt ' with the floats Hrzn and Vrtc. A colour
// is "r,g,b" (AmbC=255,255,0), an object of class 'RGBC' with the floats Rd,
// Grn and Bl. An object of another class is its members' words in braces,
// typed by the class lookup ({Clr=255,255,0 On=true Pstn=0,0}), and a list
// of such objects is them in brackets ([{...} {...}], [] when empty).

constexpr OSType classRGBColour = FourCC("RGBC");
constexpr OSType keyRed = FourCC("Rd  ");
constexpr OSType keyGreen = FourCC("Grn ");
constexpr OSType keyBlue = FourCC("Bl  ");

struct DescriptorKeyInfo {
    OSType type = 0;              // typeInteger, typeFloat, typeBoolean, typeAlias, typeEnumerated,
                                  // typeObject or typeValueList
    OSType enumType = 0;          // typeEnumerated: the enumeration type code
    std::vector<OSType> values;   // typeEnumerated: the allowed values; empty allows any
    OSType elementClass = 0;      // typeObject, typeValueList: classPoint reads points, classRGBColour
                                  // (objects only) colours, other classes need the class lookup
};
// False when the key is unknown.
using DescriptorKeyLookup = std::function<bool(OSType key, DescriptorKeyInfo& info)>;
// How a member of an object of classCode is typed; false when the class or
// the member is unknown. Key 0 asks whether the class is known.
using DescriptorClassLookup = std::function<bool(OSType classCode, OSType key, DescriptorKeyInfo& info)>;

// One Key=Value per word (the command line's words). False and a message
// naming the word when a key is unknown, given twice, or a value does not fit.
bool ParseDescriptorWords(const std::vector<std::string>& words, const DescriptorKeyLookup& lookup,
                          DescriptorList& out, std::string& error);
// Words split at blanks; a double-quoted part keeps its blanks (DspF="C:\My Files"),
// and so does a part in braces or brackets.
bool ParseDescriptorText(const std::string& text, const DescriptorKeyLookup& lookup, DescriptorList& out,
                         std::string& error);
// The same with objects and lists of objects of the classes members types.
bool ParseDescriptorWords(const std::vector<std::string>& words, const DescriptorKeyLookup& lookup,
                          const DescriptorClassLookup& members, DescriptorList& out, std::string& error);
bool ParseDescriptorText(const std::string& text, const DescriptorKeyLookup& lookup,
                         const DescriptorClassLookup& members, DescriptorList& out, std::string& error);
// The inverse for the scalar types; objects print as Key=Clss{...} and lists
// as Key=[Clss{...} Clss{...}] (diagnostics only, not parsed back).
std::string FormatDescriptorText(const DescriptorList& list);
// One value as it is typed: scalars as above, points and lists of points in
// their x,y form, colours as r,g,b, other objects and lists of objects in
// braces and brackets.
std::string FormatDescriptorValue(const DescriptorValue& value);
// The whole list in that form, Key=Value words.
std::string FormatDescriptorWords(const DescriptorList& list);

// The shortest text that reads back to the same double; a double that holds
// a 32-bit float exactly and needs more than a float's 9 digits prints as
// the shortest text that reads back to that float (33.3, not 33.29999923706055).
// Fixed notation from 1e-4 up to 1e16 (100, not 1e+02).
std::string NumberText(double value);

// 'Shr ' -> "Shr"; codes with unprintable bytes as 0x12345678.
std::string DescriptorCodeText(OSType code);
// "Shr" -> 'Shr '; false unless 1 to 4 printable characters other than '=' and blank.
bool DescriptorCodeFromText(const std::string& text, OSType& code);
