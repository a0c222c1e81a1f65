// The command line's open command: a parser module draws one page of a
// file into the host's graphics port, written as a PNG, or hands it to the
// graphics callbacks, written as paths text; the font technology serves
// both.
//   lumorahost open <module> --in file.pdf [--page N] [--dpi D] [--dialog]
//                   [--port-log log.txt] --out page.png|paths.txt
#pragma once


int OpenCommand(int argc, char** argv);

extern const char kOpenUsage[];
