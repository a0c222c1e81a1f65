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
// prints up to its first zero, in double quotes when it holds blanks.

struct DescriptorKeyInfo {
    OSType type = 0;              // typeInteger, typeFloat, typeBoolean, typeAlias or typeEnumerated
    OSType enumType = 0;          // typeEnumerated: the enumeration type code
    std::vector<OSType> values;   // typeEnumerated: the allowed values; empty allows any
};
// False when the key is unknown.
using DescriptorKeyLookup = std::function<bool(OSType key, DescriptorKeyInfo& info)>;

// One Key=Value per word (the command line's words). False and a message
// naming the word when a key is unknown, given twice, or a value does not fit.
bool ParseDescriptorWords(const std::vector<std::string>& words, const DescriptorKeyLookup& lookup,
                          DescriptorList& out, std::string& error);
// Words split at blanks; a double-quoted part keeps its blanks (DspF="C:\My Files").
bool ParseDescriptorText(const std::string& text, const DescriptorKeyLookup& lookup, DescriptorList& out,
                         std::string& error);
// The inverse for the scalar types; objects print as Key=Clss{...} and lists
// as Key=[Clss{...} Clss{...}] (diagnostics only, not parsed back).
std::string FormatDescriptorText(const DescriptorList& list);

// 'Shr ' -> "Shr"; codes with unprintable bytes as 0x12345678.
std::string DescriptorCodeText(OSType code);
// "Shr" -> 'Shr '; false unless 1 to 4 printable characters other than '=' and blank.
bool DescriptorCodeFromText(const std::string& text, OSType& code);
