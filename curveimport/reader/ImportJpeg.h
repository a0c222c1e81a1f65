// The importer's own routines for the shared baseline JPEG decoder (the
// PDF core's, compiled in here): block decoding with dequantisation, the
// scaled dequantisation table, a scaled inverse DCT in tangent form with
// shortcuts for sparse blocks, and colour conversion with upsampling.
#pragma once

struct JpegRoutines;

extern const JpegRoutines kImportJpegRoutines;
