# The samples of two image files, their PNM headers dropped:
#   compare-samples.py cmp A B LARGEST MEAN [invert]  exits 0 when they
#       differ by at most LARGEST and on average under MEAN (with invert,
#       A is compared as 255 minus its samples), printing both figures
#   compare-samples.py psnr A B                        prints the PSNR
import math, sys
def samples(path):
    data = open(path, 'rb').read()
    if data[:2] in (b'P5', b'P6'):
        fields, at = [], 2
        while len(fields) < 3:
            while data[at:at + 1].isspace():
                at += 1
            start = at
            while not data[at:at + 1].isspace():
                at += 1
            fields.append(int(data[start:at]))
        data = data[at + 1:]
    return data
a, b = samples(sys.argv[2]), samples(sys.argv[3])
if sys.argv[1] == 'psnr':
    mse = sum((x - y) ** 2 for x, y in zip(a, b)) / max(1, len(a))
    print('%.2f' % (99 if mse == 0 else 10 * math.log10(255 * 255 / mse)))
    sys.exit(0 if len(a) == len(b) else 1)
if len(a) != len(b) or not a:
    print('sizes %d and %d' % (len(a), len(b)))
    sys.exit(1)
if len(sys.argv) > 6:
    a = bytes(255 - x for x in a)
d = [abs(x - y) for x, y in zip(a, b)]
largest, mean = max(d), sum(d) / len(d)
print('largest %d mean %.4f' % (largest, mean))
sys.exit(0 if largest <= int(sys.argv[4]) and mean < float(sys.argv[5]) else 1)
