// The registry store: values under the current user's keys of the maker,
// the pages' controls loaded and saved through the field table, the string
// lists, and the product values written when a method is chosen.
#pragma once

#include <windows.h>

#include "enroll/RegFields.h"

// Length of the text (at most 255 bytes, never half a character); the empty
// text for an unknown section or a key that cannot be opened, the default
// for a key without the value.
int RegReadValue(HINSTANCE instance, const char* section, const char* name, const char* defaultText, char* out);
// Nothing is written for an unknown section.
bool RegWriteValue(HINSTANCE instance, const char* section, const char* name, const char* text);
bool RegIsConsumerProduct(HINSTANCE instance);
void RegStampTime(HINSTANCE instance, const char* name);
// Question indexes of the stamp (empty: now) and of now.
void RegAuditStamp(const char* stamp, int* stampIndex, int* nowIndex);
void RegLoadPage(HINSTANCE instance, HWND page);
void RegSavePage(HINSTANCE instance, HWND page);
int RegListIndex(HINSTANCE instance, int listId, const char* text);
int RegMethodIndex(HINSTANCE instance, int listId, const char* text);
void RegFillCombo(HINSTANCE instance, HWND dialog, int control, int listId, const char* text);
// DATE, FORMID, VERSION, PNAME, PVERS, PLANG and OS.
void RegWriteProductValues(HINSTANCE instance);
// Stored values and module strings as the pure table logic reads them.
RegSource RegRegistrySource(HINSTANCE* instance);
// The ANSI code page's lead bytes.
bool RegAnsiLeadByte(unsigned char byte);
// The string, or the empty text; at most size - 1 bytes.
int RegLoadString(HINSTANCE instance, unsigned id, char* out, int size);
