#!/usr/bin/python3
# Times libvips's mapim in-process on a generated RGB image, as the peer
# figure for our resampling filters: the index image is built and held in
# memory first, so the figure is the resampling and nothing else.
#
#   vips-mapim.py [--size N] [--map-size N] [--scale percent] [--interpolate nearest|bilinear|bicubic]
#                 [--threads 1,15] [--reps n]
#
# The field is a displacement: a map of map-size pixels with smooth two-way
# waves (the benchmark's own map), stretched over the image with bilinear
# resampling; a value v shifts by (v - 128) x scale / 100 pixels, red along
# rows and green down columns. Needs Debian's python3-gi and gir1.2-vips-8.0.
import argparse
import math
import os
import time

import sys

try:
    import gi

    gi.require_version("Vips", "8.0")
    from gi.repository import GObject, Vips
except (ImportError, ValueError):
    sys.exit("vips-mapim.py: needs Debian's python3-gi and gir1.2-vips-8.0 "
             "(apt-get install python3-gi gir1.2-vips-8.0), run with /usr/bin/python3")


def call(name, **arguments):
    operation = Vips.Operation.new(name)
    for key, value in arguments.items():
        GObject.Object.set_property(operation, key, value)
    operation = Vips.cache_operation_build(operation)
    return GObject.Object.get_property(operation, "out")


def from_bytes(data, width, height, bands, band_format=Vips.BandFormat.UCHAR):
    return Vips.Image.new_from_memory_copy(data, width, height, bands, band_format)


def displacement_map(size):
    # The same waves as the benchmark program's map: red moves columns, green rows.
    turn = 2 * math.pi * 3.0 / size
    data = bytearray(size * size * 2)
    at = 0
    for y in range(size):
        for x in range(size):
            data[at] = int(127.5 + 127.0 * math.sin(turn * x + 0.7 * math.cos(turn * y)))
            data[at + 1] = int(127.5 + 127.0 * math.cos(turn * y + 0.7 * math.sin(turn * x)))
            at += 2
    return from_bytes(bytes(data), size, size, 2)


def index_image(size, map_size, scale):
    stretched = call("resize", **{"in": displacement_map(map_size), "scale": size / map_size,
                                  "kernel": Vips.Kernel.LINEAR})
    shift = call("linear", **{"in": call("cast", **{"in": stretched, "format": Vips.BandFormat.FLOAT}),
                              "a": Vips.ArrayDouble.new([scale / 100.0]),
                              "b": Vips.ArrayDouble.new([-128.0 * scale / 100.0])})
    coordinates = call("cast", **{"in": call("xyz", width=size, height=size), "format": Vips.BandFormat.FLOAT})
    return call("add", left=coordinates, right=shift).copy_memory()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=4096)
    parser.add_argument("--map-size", type=int, default=512)
    parser.add_argument("--scale", type=float, default=10.0)
    parser.add_argument("--interpolate", default="bilinear", choices=["nearest", "bilinear", "bicubic"])
    parser.add_argument("--threads", default="1,%d" % os.cpu_count())
    parser.add_argument("--reps", type=int, default=5)
    options = parser.parse_args()
    Vips.init("vips-mapim")
    Vips.cache_set_max(0)   # every repetition computes afresh
    size = options.size
    image = from_bytes(os.urandom(size * size * 3), size, size, 3).copy_memory()
    index = index_image(size, options.map_size, options.scale)
    interpolate = Vips.Interpolate.new(options.interpolate)
    for threads in [int(t) for t in options.threads.split(",")]:
        Vips.concurrency_set(threads)
        best = float("inf")
        for _ in range(options.reps):
            start = time.perf_counter()
            call("mapim", **{"in": image, "index": index, "interpolate": interpolate}).copy_memory()
            best = min(best, time.perf_counter() - start)
        print("vips mapim %s %dx%d threads=%d: %.1f MP/s (%.1f ms)"
              % (options.interpolate, size, size, threads, size * size / 1e6 / best, best * 1000))


if __name__ == "__main__":
    main()
