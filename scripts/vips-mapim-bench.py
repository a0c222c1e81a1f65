#!/usr/bin/python3
# Times libvips' mapim in-process as the peer figure for the warp filters:
# a twirl (vortex's mapping in floating point) of a generated size x size RGB
# image, on one thread and on all, best of several runs. Only the resampling
# is timed: the input and the coordinate image are made in memory first.
#
#   scripts/vips-mapim-bench.py [--size 4096] [--angle 50] [--reps 3]
#                               [--interp bicubic|bilinear|nearest] [--threads 1,15]
#
# Needs Debian's python3-gi and gir1.2-vips-8.0 (the script installs them).
import argparse
import os
import subprocess
import sys
import time


def ensure_vips():
    try:
        import gi  # noqa: F401
        gi.require_version("Vips", "8.0")
        from gi.repository import Vips  # noqa: F401
    except (ImportError, ValueError):
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "--no-install-recommends",
                               "python3-gi", "gir1.2-vips-8.0"], check=True,
                       env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


ensure_vips()
import gi  # noqa: E402
gi.require_version("Vips", "8.0")
from gi.repository import Vips  # noqa: E402


def call(name, **arguments):
    """Runs a vips operation by name and gives its 'out' image."""
    operation = Vips.Operation.new(name)
    for key, value in arguments.items():
        if isinstance(value, list):
            value = Vips.ArrayImage.new(value) if isinstance(value[0], Vips.Image) else Vips.ArrayDouble.new(value)
        setattr(operation.props, key.rstrip("_"), value)
    built = Vips.cache_operation_build(operation)
    if built is None:
        sys.exit("vips %s: %s" % (name, Vips.error_buffer()))
    out = built.props.out
    built.unref_outputs()
    return out


def join(images):
    return call("bandjoin", in_=images)


def as_complex(image):
    return call("copy", in_=image, format=Vips.BandFormat.COMPLEX, bands=1)


def as_pairs(image):
    return call("copy", in_=image, format=Vips.BandFormat.FLOAT, bands=2)


def twirl_index(size, angle):
    """Source coordinates of a twirl by `angle` degrees at the centre, fading
    with the square of (span - distance) / span, span = 2 x size."""
    centre = float(size // 2)
    span = 2.0 * size
    offsets = call("linear", in_=call("xyz", width=size, height=size), a=[1.0, 1.0], b=[-centre, -centre])
    polar = as_pairs(call("complex", in_=as_complex(offsets), cmplx=Vips.OperationComplex.POLAR))
    radius = call("extract_band", in_=polar, band=0)
    degrees = call("extract_band", in_=polar, band=1)
    # u = max(0, (span - 4 r) / span); turn = -(angle / 57) u^2 radians, in degrees.
    u = call("linear", in_=radius, a=[-4.0 / span], b=[1.0])
    u = call("relational_const", in_=u, relational=Vips.OperationRelational.MORE, c=[0.0])
    u = call("multiply", left=call("linear", in_=radius, a=[-4.0 / span], b=[1.0]),
             right=call("linear", in_=u, a=[1.0 / 255.0], b=[0.0]))
    turn = call("linear", in_=call("multiply", left=u, right=u), a=[-(angle / 57.0) * 57.29577951308232], b=[0.0])
    joined = join([radius, call("add", left=degrees, right=turn)])
    rect = as_pairs(call("complex", in_=as_complex(call("cast", in_=joined, format=Vips.BandFormat.FLOAT)),
                         cmplx=Vips.OperationComplex.RECT))
    index = call("linear", in_=rect, a=[1.0, 1.0], b=[centre, centre])
    return call("cast", in_=index, format=Vips.BandFormat.FLOAT).copy_memory()


def sample_image(size):
    bands = [call("cast", in_=call("gaussnoise", width=size, height=size, mean=128.0, sigma=40.0),
                  format=Vips.BandFormat.UCHAR) for _ in range(3)]
    return join(bands).copy_memory()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=4096)
    parser.add_argument("--angle", type=float, default=50.0)
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--interp", default="bicubic")
    parser.add_argument("--threads", default="1,%d" % os.cpu_count())
    options = parser.parse_args()
    Vips.init(sys.argv[0])
    Vips.cache_set_max(0)
    image = sample_image(options.size)
    index = twirl_index(options.size, options.angle)
    interpolate = Vips.Interpolate.new(options.interp)
    megapixels = options.size * options.size / 1e6
    for threads in [int(t) for t in options.threads.split(",")]:
        Vips.concurrency_set(threads)
        best = None
        for _ in range(options.reps):
            start = time.perf_counter()
            call("mapim", in_=image, index=index, interpolate=interpolate).write_to_memory()
            elapsed = time.perf_counter() - start
            best = elapsed if best is None else min(best, elapsed)
        print("vips mapim twirl %s %dx%d threads=%d: %.1f MP/s (%.1f ms)"
              % (options.interp, options.size, options.size, threads, megapixels / best, best * 1000))


if __name__ == "__main__":
    main()
