"""An X window's pixels read straight from the X server through libX11.

A photograph of the window is taken several times a page while it settles;
reading it over the runner's own connection costs a few milliseconds, where
starting an ImageMagick program for each reading costs tens.

    with XWindowPixels(display) as pixels:
        width, height, rgb = pixels.read(window_id)

rgb holds 3 bytes a pixel (red, green, blue), row after row, the same bytes
`import -window` or `convert x:WINDOW` give on a 24-bit TrueColor display
such as the tests' Xvfb; other pixel formats are refused.
"""

import ctypes
import ctypes.util

_ZPIXMAP = 2
_ALL_PLANES = ctypes.c_ulong(-1).value
_LSB_FIRST = 0


class _XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage; the function table after them is
    # reached through XDestroyImage's own pointer, below.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p), ("create_image", ctypes.c_void_p),
                ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p))]


class _XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p), ("resourceid", ctypes.c_ulong),
                ("serial", ctypes.c_ulong), ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_XErrorEvent))


class XWindowPixelsError(Exception):
    pass


def _channel_byte(mask, byte_order):
    """Which byte of a 32-bit pixel holds the channel of `mask`, or None when the channel is no whole byte."""
    for shift in (0, 8, 16, 24):
        if mask == 0xFF << shift:
            return shift // 8 if byte_order == _LSB_FIRST else 3 - shift // 8
    return None


class XWindowPixels:
    def __init__(self, display):
        self.display_name = display.encode()
        self.errors = []

    def __enter__(self):
        path = ctypes.util.find_library("X11")
        if not path:
            raise XWindowPixelsError("libX11 is not installed")
        self.x11 = ctypes.CDLL(path)
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XGetImage.restype = ctypes.POINTER(_XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                       ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
        self.x11.XSetErrorHandler.restype = ctypes.c_void_p
        self.x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        # Xlib's own handler ends the process on any error (a window that is
        # gone); this one notes it, so that the reading fails as a value.
        self.handler = _ERROR_HANDLER(self._note_error)
        self.previous_handler = self.x11.XSetErrorHandler(ctypes.cast(self.handler, ctypes.c_void_p))
        self.display = self.x11.XOpenDisplay(self.display_name)
        if not self.display:
            self.x11.XSetErrorHandler(self.previous_handler)
            raise XWindowPixelsError(f"cannot open the X display {self.display_name.decode()}")
        return self

    def __exit__(self, *exc):
        self.x11.XCloseDisplay(self.display)
        self.x11.XSetErrorHandler(self.previous_handler)

    def _note_error(self, _display, event):
        self.errors.append(f"X error {event.contents.error_code} (request {event.contents.request_code})")
        return 0

    def read(self, window):
        """(width, height, rgb) of the window `window` (an id as a number or a string)."""
        window = int(window, 0) if isinstance(window, str) else window
        self.errors.clear()
        root, x, y = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
        width, height, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        found = self.x11.XGetGeometry(self.display, window, ctypes.byref(root), ctypes.byref(x), ctypes.byref(y),
                                      ctypes.byref(width), ctypes.byref(height), ctypes.byref(border),
                                      ctypes.byref(depth))
        self.x11.XSync(self.display, 0)
        if not found or self.errors:
            raise XWindowPixelsError(f"window {window:#x} has no geometry: {', '.join(self.errors) or 'no answer'}")
        image = self.x11.XGetImage(self.display, window, 0, 0, width.value, height.value, _ALL_PLANES, _ZPIXMAP)
        self.x11.XSync(self.display, 0)
        if not image or self.errors:
            raise XWindowPixelsError(f"cannot read window {window:#x}: {', '.join(self.errors) or 'no image'}")
        try:
            return self._rgb(image.contents)
        finally:
            image.contents.destroy_image(ctypes.cast(image, ctypes.c_void_p))

    @staticmethod
    def _rgb(image):
        channels = [_channel_byte(mask, image.byte_order) for mask in (image.red_mask, image.green_mask,
                                                                        image.blue_mask)]
        if image.bits_per_pixel != 32 or None in channels:
            raise XWindowPixelsError(f"pixels of {image.bits_per_pixel} bits with masks {image.red_mask:#x} "
                                     f"{image.green_mask:#x} {image.blue_mask:#x} are not read here")
        width, height, stride = image.width, image.height, image.bytes_per_line
        data = ctypes.string_at(image.data, stride * height)
        if stride != width * 4:
            data = b"".join(data[row * stride:row * stride + width * 4] for row in range(height))
        rgb = bytearray(width * height * 3)
        for out, channel in enumerate(channels):
            rgb[out::3] = data[channel::4]
        return width, height, rgb
