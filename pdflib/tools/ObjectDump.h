// The canonical dump of every object of a PDF file, read through the
// object layer: one line per object number in use,
//   N G obj VALUE
//   N G obj DICT stream MD5 LENGTH      (the raw bytes' MD5 and count)
// Values: null, true, false, integers, 16.16 values with five decimals,
// names with "#xx" for every byte outside "!".."~" and the delimiters,
// strings as <hex>, references "N G R", arrays, dictionaries with their
// keys sorted by their bytes. An object that fails to read prints
// "N G obj error 0xCODE". With the trailer asked for, a last line
//   trailer << /Encrypt X /ID [ <hex> <hex> ] /Info X /Root X /Size N >>
// gives the values the open kept (keys that are absent are left out); after
// a repair it reads "trailer repaired << ... >>" without ID and Size, which
// repair does not keep. The store must be started (TavStoreInit).
#pragma once

#include <string>

enum class DumpMode {
    Entries,           // every number's cross-reference entry: "N G n OFFSET" or "N G f"
    Types,             // "N G obj TYPE" only
    Objects,           // values; a stream's dictionary and "stream"
    ObjectsAndStreams, // values, and each stream's raw MD5 and length
};

// Opens the file (repair allowed), dumps it into out (cleared first) and
// closes it. Answers 0, or 2 when the file could not be opened (a message
// on stderr).
int DumpDocument(const char* path, DumpMode mode, std::string& out, bool trailer = false);
