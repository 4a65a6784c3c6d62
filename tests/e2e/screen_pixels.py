#!/usr/bin/python3
"""A window's outer edges read from the screen's own pixels, a second instrument beside what the X
server says of its windows: the screen's background is made one plain colour, and from a point
inside the window the pixels are followed up, down, left and right until that colour comes.
Whatever is drawn round the window (a window manager's title bar and border) is inside the edges.

    screen_pixels.py plain RRGGBB        the root window's background becomes RRGGBB
    screen_pixels.py edges RRGGBB X Y    prints "left top width height" of the drawn rectangle
                                         round the point X,Y, on a background of RRGGBB
"""
import array
import ctypes
import sys

ZPIXMAP = 2
ALL_PLANES = 0xFFFFFFFFFFFFFFFF


class XImage(ctypes.Structure):
    # the leading fields of Xlib's XImage
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
        ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
    ]


def xlib():
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XSetWindowBackground.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    x11.XClearWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("screen_pixels.py: no display")
    return x11, display, x11.XDefaultRootWindow(display)


def screen(x11, display, root):
    """The screen's pixels, 0xRRGGBB, row after row, and its width."""
    width, height = x11.XDisplayWidth(display, 0), x11.XDisplayHeight(display, 0)
    image = x11.XGetImage(display, root, 0, 0, width, height, ALL_PLANES, ZPIXMAP).contents
    if image.bits_per_pixel != 32 or image.red_mask != 0xFF0000 or image.blue_mask != 0xFF:
        sys.exit("screen_pixels.py: a 24-bit screen of 32-bit pixels is needed")
    words = array.array("I", ctypes.string_at(image.data, image.bytes_per_line * height))
    stride = image.bytes_per_line // 4
    return [[words[row * stride + x] & 0xFFFFFF for x in range(width)] for row in range(height)], width


def main():
    x11, display, root = xlib()
    colour = int(sys.argv[2], 16)
    if sys.argv[1] == "plain":
        x11.XSetWindowBackground(display, root, colour)
        x11.XClearWindow(display, root)
        x11.XSync(display, 0)
        return
    x, y = int(sys.argv[3]), int(sys.argv[4])
    pixels, width = screen(x11, display, root)
    if pixels[y][x] == colour:
        sys.exit(f"screen_pixels.py: the point {x},{y} is the background")
    left, right, top, bottom = x, x, y, y
    while left > 0 and pixels[y][left - 1] != colour:
        left -= 1
    while right < width - 1 and pixels[y][right + 1] != colour:
        right += 1
    while top > 0 and pixels[top - 1][x] != colour:
        top -= 1
    while bottom < len(pixels) - 1 and pixels[bottom + 1][x] != colour:
        bottom += 1
    print(left, top, right - left + 1, bottom - top + 1)


if __name__ == "__main__":
    main()
