// Paths and the command line as the host stand-in keeps them: UTF-8 text
// inside the host, wide-character calls at the system, and full Windows paths
// in the ANSI code page where a module takes a path.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// UTF-8 to UTF-16 and back; a broken sequence becomes U+FFFD.
std::wstring WideOf(const std::string& utf8);
std::string Utf8OfWide(const std::wstring& wide);
// The same between UTF-16 and a code page (CP_ACP: the ANSI one).
std::wstring WideOfCodePage(const std::string& text, unsigned codePage);
std::string CodePageOfWide(const std::wstring& wide, unsigned codePage);

// The process's command line as UTF-8 words, read as UTF-16 so that names in
// any script survive whatever the ANSI code page is. Word 0 is the program.
std::vector<std::string> CommandLineWords();

// A path as Windows names it: a Linux absolute path ("/tmp/x.dl") on the
// drive that maps the Linux root, a relative one ("./sub/x.dl") from the
// working folder, separators as backslashes. Empty for an empty path.
std::string WindowsPath(const std::string& path);

// The path in the ANSI code page, as a module's ANSI file calls take it:
// false and a message when a character of it has no form there (the module
// would open another name).
bool AnsiPathOf(const std::string& path, std::string& ansi, std::string& error);
// The ANSI path's full Windows form for a module, with the key or option it
// came from in the message; false when it cannot be carried.
bool ModulePath(const std::string& what, const std::string& path, std::string& ansi, std::string& error);
// A path a module gave (in the ANSI code page) as the host's UTF-8.
std::string Utf8OfAnsi(const std::string& ansi);

// Wide-character forms of the system's file calls.
FILE* OpenFile(const std::string& path, const char* mode);
bool FileExists(const std::string& path);
bool IsFolderPath(const std::string& path);
bool IsFilePath(const std::string& path);
bool RemoveFile(const std::string& path);
// A new empty file in the temporary folder, its name starting with prefix;
// empty when none can be made.
std::string NewTemporaryFile(const char* prefix);

// The extension of a file name, lower case, without the dot; empty when none.
std::string ExtensionOf(const std::string& path);
