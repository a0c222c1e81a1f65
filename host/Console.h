// What the command line shows: module texts as UTF-8, result codes in words,
// and where the modules are.
#pragma once

#include <string>

#include "hostapi/HostTypes.h"

// The folder plugins beside the host's executable.
std::string DefaultPluginFolder();
// Module names and categories are in the module's code page (GBK for most,
// Western for the French one); what the host prints is UTF-8.
std::string Utf8(const std::string& text, uint32 codePage);
// A module's result code in words.
const char* ResultText(int16 result);
// Columns a UTF-8 text takes in a terminal: East Asian wide characters two,
// combining marks none, others one.
int DisplayWidth(const std::string& utf8);
// The text followed by blanks up to width columns (at least one blank after
// a text that fills them).
std::string PadToWidth(const std::string& utf8, int width);

// Selector number in words ("start").
const char* SelectorText(int16 selector);
// How a run ended, for a person: "cancelled" for a cancel however the module
// answered it (-128, or 1 after the host's cancel check said yes), else the
// meaning, the result code and the selector.
std::string RunOutcomeText(int16 result, int16 selector, bool cancelAnswered);
// After a run refused with bad parameters: the keys and values the run was
// given, which the module's 16-bit answer cannot single out.
struct DescriptorList;
std::string RefusedKeysText(const DescriptorList& given);
