"""Little CMS through python ctypes over liblcms2: the calls the ICC peer
check and the profiler benchmark make, and the pixel types they use."""
import ctypes

lcms = ctypes.CDLL("liblcms2.so.2")
lcms.cmsOpenProfileFromFile.restype = ctypes.c_void_p
lcms.cmsOpenProfileFromFile.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
lcms.cmsCreateTransform.restype = ctypes.c_void_p
lcms.cmsCreateTransform.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_uint32,
                                    ctypes.c_uint32, ctypes.c_uint32]
lcms.cmsDoTransform.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32]
lcms.cmsDeleteTransform.argtypes = [ctypes.c_void_p]
lcms.cmsCloseProfile.argtypes = [ctypes.c_void_p]
NOOPTIMIZE = 0x0100
# Three 16-bit channels; the links' Lab is v2 Lab (L 100 at 0xFF00, a and b
# 0 at 0x8000): TYPE_LabV2_16.
TYPE = {"RGB": (4 << 16) | (3 << 3) | 2, "XYZ": (9 << 16) | (3 << 3) | 2, "Lab": (30 << 16) | (3 << 3) | 2}
