// The command line's op command: one of the host's own operations on an
// image file, through its routine tables.
//   lumorahost op blur --in image --out out.png [--size k]
//   lumorahost op histogram --in image --out counts.txt [--weight w]
#pragma once

int OpCommand(int argc, char** argv);

extern const char kOpUsage[];
