#!/usr/bin/env python3
"""What the X server shows of a window's region, read with XGetImage through libX11: the share of
its pixels that differ from the region's commonest colour (its background), as one JSON line.
For window tests that must see what was drawn on the screen, not what the page would draw.
  window-pixels.py WINDOW_ID X Y WIDTH HEIGHT"""
import ctypes
import ctypes.util
import json
import sys
from collections import Counter

x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XGetPixel.restype = ctypes.c_ulong
x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
x11.XDestroyImage = None  # a macro in Xlib; the process ends right after

window, x, y, w, h = (int(v, 0) for v in sys.argv[1:6])
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the X display")
ZPixmap = 2
image = x11.XGetImage(display, window, x, y, w, h, 0xFFFFFFFF, ZPixmap)
if not image:
    sys.exit("the window's region could not be read")
pixels = Counter(x11.XGetPixel(image, i, j) for j in range(h) for i in range(w))
background, count = pixels.most_common(1)[0]
print(json.dumps({"ink": 1 - count / (w * h), "colours": len(pixels)}))
