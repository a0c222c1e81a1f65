// Finding a module the command line names: a DLL path, or the name of one of
// the built modules (its folder, "bulge"), looked up in the plugin folder
// alone so that a folder of that name in the working folder is no module.
#pragma once

#include <string>
#include <vector>

// The DLL for name; false and a message naming the nearest built modules
// when there is none.
bool FindModule(const std::string& name, std::string& path, std::string& error);
// The built modules' names (DLL names without ".dll"), in name order.
std::vector<std::string> BuiltModuleNames();
// Of names, the few nearest to name by edit distance (a misspelling, a
// missing or extra letter), nearest first; none when nothing is close.
std::vector<std::string> NearestNames(const std::string& name, const std::vector<std::string>& names);
