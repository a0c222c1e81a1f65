// The command line's open command: a parser module draws one page of a
// file into the host's graphics port, written as a PNG, or hands it to the
// graphics callbacks, written as paths text.
//   lumorahost open <module> --in file.pdf [--page N] [--dpi D] [--dialog]
//                   [--port-log log.txt] --out page.png|paths.txt
#pragma once

#include <memory>
#include <string>

#include "hostapi/ParserRecord.h"

int OpenCommand(int argc, char** argv);

extern const char kOpenUsage[];

// An output other than the raster: it fills the block's services before
// recognise (the callback table, fonts, stroker) and writes its file after a
// successful run. The paths text of the graphics callbacks registers its
// maker here; without one, a .txt output is refused.
class OpenOutput {
public:
    virtual ~OpenOutput() = default;
    virtual void Prepare(ParserCallBlock& block) = 0;
    virtual bool Write(const std::string& path, std::string& error) = 0;
};
using OpenOutputMaker = std::unique_ptr<OpenOutput> (*)();
void SetPathsTextOutput(OpenOutputMaker maker);
