#!/usr/bin/env python3
"""Writes the wizard's drawings as SVG files into art/svg/.

The pictures are simple vector drawings: a white, shaded figure with red
push-buttons, the device, the spinner and the icon. render.sh turns them into
the PNG/GIF files the pages carry. Each SVG's view box is the picture's exact
pixel size, so rendering needs no scaling.
"""
from __future__ import annotations

import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "svg")

FONT = "Liberation Sans, DejaVu Sans, Arial, sans-serif"

# Shared gradients: the white figure, the red buttons and the device.
DEFS = """
<defs>
  <radialGradient id="head" cx="0.38" cy="0.32" r="0.75">
    <stop offset="0" stop-color="#ffffff"/>
    <stop offset="0.55" stop-color="#eeeeee"/>
    <stop offset="1" stop-color="#a9a9a9"/>
  </radialGradient>
  <linearGradient id="redSide" x1="0" y1="0" x2="1" y2="0">
    <stop offset="0" stop-color="#7f0d0d"/>
    <stop offset="0.35" stop-color="#e0261c"/>
    <stop offset="0.6" stop-color="#c81e16"/>
    <stop offset="1" stop-color="#6d0a0a"/>
  </linearGradient>
  <radialGradient id="redTop" cx="0.4" cy="0.35" r="0.8">
    <stop offset="0" stop-color="#ff6a5c"/>
    <stop offset="0.6" stop-color="#e3241a"/>
    <stop offset="1" stop-color="#a11410"/>
  </radialGradient>
  <radialGradient id="redDome" cx="0.4" cy="0.3" r="0.85">
    <stop offset="0" stop-color="#ff8a7d"/>
    <stop offset="0.45" stop-color="#e3241a"/>
    <stop offset="1" stop-color="#8a0f0c"/>
  </radialGradient>
  <linearGradient id="greySide" x1="0" y1="0" x2="1" y2="0">
    <stop offset="0" stop-color="#3a3a3a"/>
    <stop offset="0.4" stop-color="#8c8c8c"/>
    <stop offset="1" stop-color="#2c2c2c"/>
  </linearGradient>
  <radialGradient id="shadow" cx="0.5" cy="0.5" r="0.5">
    <stop offset="0" stop-color="#000000" stop-opacity="0.35"/>
    <stop offset="1" stop-color="#000000" stop-opacity="0"/>
  </radialGradient>
  <radialGradient id="glow" cx="0.5" cy="0.5" r="0.5">
    <stop offset="0" stop-color="#ffd24a" stop-opacity="0.9"/>
    <stop offset="1" stop-color="#ffd24a" stop-opacity="0"/>
  </radialGradient>
</defs>
"""


def svg(width: int, height: int, body: str) -> str:
    return (
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
        f'viewBox="0 0 {width} {height}">{DEFS}{body}\n</svg>\n'
    )


def path_of(points) -> str:
    return "M" + " L".join(f"{x:.1f},{y:.1f}" for x, y in points)


def tube(points, width: float, shade: str = "#d4d4d4") -> str:
    """A limb drawn as a shaded tube: outline, body, then an off-centre highlight."""
    d = path_of(points)
    hx, hy = -width * 0.14, -width * 0.14
    return (
        f'<path d="{d}" fill="none" stroke="#8e8e8e" stroke-width="{width + 2:.1f}" '
        f'stroke-linecap="round" stroke-linejoin="round"/>'
        f'<path d="{d}" fill="none" stroke="{shade}" stroke-width="{width:.1f}" '
        f'stroke-linecap="round" stroke-linejoin="round"/>'
        f'<path d="{d}" fill="none" stroke="#ffffff" stroke-width="{width * 0.5:.1f}" '
        f'stroke-linecap="round" stroke-linejoin="round" transform="translate({hx:.1f},{hy:.1f})"/>'
    )


def figure(pose: dict, scale: float = 1.0) -> str:
    """The white figure. pose holds joint points; 'far_*' limbs are drawn behind the body."""
    w = 9 * scale
    parts = []
    for limb in ("far_arm", "far_leg"):
        if limb in pose:
            parts.append(tube(pose[limb], w, "#bdbdbd"))
    parts.append(tube([pose["neck"], pose["hip"]], w * 2.3))
    for limb in ("near_leg", "near_arm"):
        if limb in pose:
            parts.append(tube(pose[limb], w))
    hx, hy = pose["head"]
    r = w * 1.55
    parts.append(
        f'<circle cx="{hx:.1f}" cy="{hy:.1f}" r="{r + 1:.1f}" fill="#8e8e8e"/>'
        f'<circle cx="{hx:.1f}" cy="{hy:.1f}" r="{r:.1f}" fill="url(#head)"/>'
    )
    return "".join(parts)


def ground_shadow(cx: float, cy: float, rx: float, ry: float) -> str:
    return f'<ellipse cx="{cx}" cy="{cy}" rx="{rx}" ry="{ry}" fill="url(#shadow)"/>'


def label(x: float, y: float, text: str, size: float, fill: str = "#ffffff", rotate: float = 0) -> str:
    turn = f' transform="rotate({rotate} {x} {y})"' if rotate else ""
    return (
        f'<text x="{x}" y="{y}" font-family="{FONT}" font-size="{size}" font-weight="bold" '
        f'text-anchor="middle" fill="{fill}" stroke="#5a0606" stroke-width="0.6"{turn}>{text}</text>'
    )


def cylinder_button(cx, top, rx, ry, height, text, text_size, cap=8) -> str:
    """A round push-button seen from the front and a little above: side, rim and raised cap."""
    bottom = top + height
    side = (
        f'<path d="M{cx - rx},{top} L{cx - rx},{bottom} A{rx},{ry} 0 0 0 {cx + rx},{bottom} '
        f'L{cx + rx},{top} Z" fill="url(#redSide)" stroke="#5a0606" stroke-width="1"/>'
    )
    rim = f'<ellipse cx="{cx}" cy="{top}" rx="{rx}" ry="{ry}" fill="#b3170f" stroke="#5a0606" stroke-width="1"/>'
    crx, cry = rx * 0.78, ry * 0.78
    cap_side = (
        f'<path d="M{cx - crx},{top - cap} L{cx - crx},{top} A{crx},{cry} 0 0 0 {cx + crx},{top} '
        f'L{cx + crx},{top - cap} Z" fill="url(#redSide)" stroke="#5a0606" stroke-width="0.8"/>'
    )
    cap_top = (
        f'<ellipse cx="{cx}" cy="{top - cap}" rx="{crx}" ry="{cry}" fill="url(#redTop)" '
        f'stroke="#5a0606" stroke-width="0.8"/>'
    )
    text_y = top + height / 2 + ry * 0.5 + text_size * 0.35
    return side + rim + cap_side + cap_top + label(cx, text_y, text, text_size)


def mushroom_button(cx, base_y, width, text, text_size, pressed=False) -> str:
    """A mushroom button: grey stand, red dome."""
    stem_w, stem_h = width * 0.46, width * 0.2
    dome_h = width * (0.28 if pressed else 0.36)
    stand = (
        f'<path d="M{cx - stem_w / 2},{base_y - stem_h} L{cx - stem_w / 2},{base_y} '
        f'A{stem_w / 2},{stem_w * 0.14} 0 0 0 {cx + stem_w / 2},{base_y} L{cx + stem_w / 2},{base_y - stem_h} Z" '
        f'fill="url(#greySide)" stroke="#1e1e1e"/>'
    )
    dome_base = base_y - stem_h
    dome = (
        f'<path d="M{cx - width / 2},{dome_base} A{width / 2},{dome_h} 0 0 1 {cx + width / 2},{dome_base} '
        f'A{width / 2},{width * 0.09} 0 0 1 {cx - width / 2},{dome_base} Z" fill="url(#redDome)" stroke="#5a0606"/>'
    )
    return stand + dome + label(cx, dome_base - dome_h * 0.32, text, text_size)


def disc_button(cx, cy, rx, ry, depth, text, text_size) -> str:
    """A flat circular button lying on the ground, seen at an angle."""
    side = (
        f'<path d="M{cx - rx},{cy} L{cx - rx},{cy + depth} A{rx},{ry} 0 0 0 {cx + rx},{cy + depth} '
        f'L{cx + rx},{cy} Z" fill="url(#redSide)" stroke="#5a0606"/>'
    )
    top = f'<ellipse cx="{cx}" cy="{cy}" rx="{rx}" ry="{ry}" fill="url(#redTop)" stroke="#5a0606"/>'
    inner = f'<ellipse cx="{cx}" cy="{cy}" rx="{rx * 0.8}" ry="{ry * 0.8}" fill="none" stroke="#ff9b90" stroke-opacity="0.6"/>'
    return side + top + inner + label(cx, cy + text_size * 0.35, text, text_size)


def face_button(cx, cy, r, text, text_size, pressed=False) -> str:
    """A large round button facing the viewer, set in a grey housing."""
    depth = 3 if pressed else 8
    housing = f'<circle cx="{cx}" cy="{cy}" r="{r + 7}" fill="url(#greySide)" stroke="#1e1e1e" stroke-width="1.2"/>'
    edge = f'<circle cx="{cx + depth * 0.4}" cy="{cy + depth * 0.5}" r="{r}" fill="#7f0d0d"/>'
    face = f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="url(#redTop)" stroke="#5a0606"/>'
    return housing + edge + face + label(cx, cy + text_size * 0.35, text, text_size)


def glow(cx, cy, r) -> str:
    return f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="url(#glow)"/>'


def motion_lines(x, y, length, count=3, gap=6, angle=0) -> str:
    lines = []
    for i in range(count):
        dy = i * gap
        lines.append(
            f'<line x1="{x}" y1="{y + dy}" x2="{x + length}" y2="{y + dy}" stroke="#ffffff" stroke-width="2" '
            f'stroke-linecap="round" stroke-opacity="0.8" transform="rotate({angle} {x} {y})"/>'
        )
    return "".join(lines)


# ---------------------------------------------------------------------------
# Button pictures. Each pair: normal face, hover face.

def picture_1(hover: bool) -> str:
    # Figure pushing down the cap of a big INSTALL push-button.
    h = 162 if hover else 145
    off = h - 145  # the hover picture is taller: the same scene sits lower, with a glow above
    press = 5 if hover else 0
    body = ground_shadow(105, 134 + off, 62, 7)
    if hover:
        body += glow(118, 48 + off, 52)
    body += cylinder_button(118, 62 + off + press, 46, 14, 60 - press, "INSTALL", 15, cap=10 - press)
    pose = {
        "head": (40, 34 + off),
        "neck": (46, 50 + off),
        "hip": (50, 92 + off),
        "far_arm": [(52, 56 + off), (72, 52 + off), (92, 50 + off + press)],
        "near_arm": [(48, 58 + off), (70, 60 + off), (90, 56 + off + press)],
        "far_leg": [(50, 92 + off), (40, 112 + off), (30, 134 + off)],
        "near_leg": [(50, 92 + off), (58, 113 + off), (52, 136 + off)],
    }
    body += figure(pose)
    return svg(175, h, body)


def picture_2(hover: bool) -> str:
    # Figure leaning over a red mushroom button reading NEXT.
    w = 170 if hover else 200
    cx = 112 if hover else 130
    body = ground_shadow(cx - 10, 104, 72, 7)
    body += mushroom_button(cx, 102, 82, "NEXT", 17, pressed=hover)
    reach = 6 if hover else 0
    pose = {
        "head": (cx - 62 + reach, 30 + reach),
        "neck": (cx - 56 + reach, 44 + reach),
        "hip": (cx - 74, 74),
        "far_arm": [(cx - 52 + reach, 48 + reach), (cx - 36, 50 + reach), (cx - 22, 52 + reach)],
        "near_arm": [(cx - 54 + reach, 50 + reach), (cx - 40, 58 + reach), (cx - 26, 58 + reach)],
        "far_leg": [(cx - 74, 74), (cx - 84, 88), (cx - 92, 104)],
        "near_leg": [(cx - 74, 74), (cx - 68, 89), (cx - 74, 105)],
    }
    body += figure(pose, 0.9)
    return svg(w, 113, body)


def picture_3(hover: bool) -> str:
    # Figure standing on top of a red INSTALL button; on hover it jumps with arms up.
    body = ground_shadow(68, 163, 56, 7)
    body += cylinder_button(68, 104, 54, 15, 52, "INSTALL", 15, cap=8)
    lift = -6 if hover else 0
    arms_far = [(72, 42 + lift), (88, 28 + lift), (98, 12 + lift)] if hover else [(72, 42), (86, 56), (92, 70)]
    arms_near = [(66, 44 + lift), (50, 28 + lift), (40, 12 + lift)] if hover else [(66, 44), (54, 58), (48, 72)]
    pose = {
        "head": (68, 24 + lift),
        "neck": (68, 38 + lift),
        "hip": (68, 70 + lift),
        "far_arm": arms_far,
        "near_arm": arms_near,
        "far_leg": [(68, 70 + lift), (78, 82 + lift), (80, 94 + lift)],
        "near_leg": [(68, 70 + lift), (58, 82 + lift), (56, 94 + lift)],
    }
    body += figure(pose, 0.95)
    return svg(137, 173, body)


def picture_4(hover: bool) -> str:
    # Figure bending over a circular red CONTINUE button on the ground.
    body = ground_shadow(100, 130, 76, 12)
    if hover:
        body += glow(112, 112, 56)
    body += disc_button(112, 112, 58, 20, 10 if not hover else 6, "CONTINUE", 14)
    reach = 8 if hover else 0
    pose = {
        "head": (52 + reach, 44 + reach),
        "neck": (42 + reach, 56 + reach),
        "hip": (30, 88),
        "far_arm": [(46 + reach, 60 + reach), (62 + reach, 74 + reach), (74 + reach, 90 + reach)],
        "near_arm": [(44 + reach, 62 + reach), (58 + reach, 80 + reach), (70 + reach, 96 + reach)],
        "far_leg": [(30, 88), (20, 110), (16, 132)],
        "near_leg": [(30, 88), (36, 110), (32, 134)],
    }
    body += figure(pose)
    return svg(175, 149, body)


def picture_5(hover: bool) -> str:
    # Figure pushing a large round ENTER button with both hands.
    h = 178 if hover else 184
    body = ground_shadow(84, h - 8, 70, 7)
    body += face_button(108, 78, 52, "ENTER", 20, pressed=hover)
    push = 8 if hover else 0
    pose = {
        "head": (34 + push, 60),
        "neck": (36 + push, 76),
        "hip": (30 + push * 0.5, 116),
        "far_arm": [(40 + push, 80), (54 + push, 72), (62 + push, 64)],
        "near_arm": [(38 + push, 84), (52 + push, 90), (62 + push, 86)],
        "far_leg": [(30 + push * 0.5, 116), (22, 140), (8, h - 10)],
        "near_leg": [(30 + push * 0.5, 116), (36, 142), (28, h - 8)],
    }
    body += figure(pose)
    if hover:
        body += motion_lines(150, 40, 12, 3, 8, 30)
    return svg(169, h, body)


def picture_6(hover: bool) -> str:
    # Figure running through a red tape under a FINISH banner.
    body = ground_shadow(75, 150, 62, 6)
    # posts and banner
    body += '<rect x="10" y="20" width="6" height="132" fill="url(#greySide)" stroke="#1e1e1e"/>'
    body += '<rect x="134" y="20" width="6" height="132" fill="url(#greySide)" stroke="#1e1e1e"/>'
    body += '<rect x="6" y="8" width="138" height="28" rx="3" fill="url(#redTop)" stroke="#5a0606"/>'
    body += label(75, 28, "FINISH", 19)
    if hover:
        # tape torn in two, ends fluttering
        body += '<path d="M16,100 Q36,104 52,118" fill="none" stroke="#e3241a" stroke-width="4"/>'
        body += '<path d="M134,100 Q114,106 100,122" fill="none" stroke="#e3241a" stroke-width="4"/>'
    else:
        body += '<path d="M16,100 Q75,92 134,100" fill="none" stroke="#e3241a" stroke-width="4"/>'
    lift = -6 if hover else 0
    pose = {
        "head": (76, 58 + lift),
        "neck": (76, 72 + lift),
        "hip": (76, 106 + lift),
        "far_arm": [(80, 76 + lift), (96, 62 + lift), (104, 46 + lift)],
        "near_arm": [(72, 76 + lift), (56, 62 + lift), (48, 46 + lift)],
        "far_leg": [(76, 106 + lift), (90, 122 + lift), (88, 146)],
        "near_leg": [(76, 106 + lift), (66, 126 + lift), (58, 146)],
    }
    body += figure(pose, 0.95)
    return svg(150, 158, body)


def flying() -> str:
    # Figure flying to the right with a red cape, holding a wrench.
    body = '<path d="M70,40 Q40,30 8,46 Q30,54 18,70 Q46,62 66,58 Z" fill="url(#redDome)" stroke="#5a0606"/>'
    pose = {
        "head": (128, 44),
        "neck": (114, 50),
        "hip": (76, 58),
        "far_arm": [(112, 48), (132, 36), (150, 26)],
        "near_arm": [(108, 56), (122, 70), (136, 74)],
        "far_leg": [(76, 58), (52, 60), (30, 62)],
        "near_leg": [(76, 60), (54, 68), (32, 74)],
    }
    body += figure(pose)
    # wrench held up in the leading hand
    body += (
        '<g transform="rotate(-35 152 24)">'
        '<rect x="148" y="10" width="8" height="26" rx="3" fill="#9aa3ad" stroke="#3b4148"/>'
        '<path d="M146,4 a9,9 0 1 0 16,0 l-4,6 h-8 Z" fill="#9aa3ad" stroke="#3b4148"/>'
        "</g>"
    )
    body += motion_lines(6, 80, 22, 3, 6)
    return svg(175, 109, body)


# ---------------------------------------------------------------------------
# The device.

def device(width: int, height: int, lit: bool, cage_turn: float = 0.0, extra: str = "") -> str:
    """The device standing upright: cylindrical base, dome, cage."""
    cx = width / 2
    s = width / 405
    base_top, base_bottom = height * 0.64, height * 0.86
    base_rx, base_ry = 150 * s, 34 * s
    dome_r = 118 * s
    dome_cy = base_top - 6 * s
    dome_top = dome_cy - dome_r * 1.55
    body = extra
    body += ground_shadow(cx, base_bottom + 18 * s, 190 * s, 26 * s)
    # base
    body += (
        f'<path d="M{cx - base_rx},{base_top} L{cx - base_rx},{base_bottom} A{base_rx},{base_ry} 0 0 0 '
        f'{cx + base_rx},{base_bottom} L{cx + base_rx},{base_top} Z" fill="url(#baseSide)"/>'
        f'<ellipse cx="{cx}" cy="{base_top}" rx="{base_rx}" ry="{base_ry}" fill="#1b1b1d" stroke="#3a3a3e"/>'
    )
    # dome (tall half-ellipse)
    dome_fill = "url(#litDome)" if lit else "url(#darkDome)"
    if lit:
        body += f'<ellipse cx="{cx}" cy="{dome_cy - dome_r * 0.7}" rx="{dome_r * 1.7}" ry="{dome_r * 1.6}" fill="url(#halo)"/>'
    body += (
        f'<path d="M{cx - dome_r},{dome_cy} L{cx - dome_r},{dome_cy - dome_r * 0.55} '
        f'A{dome_r},{dome_r} 0 0 1 {cx + dome_r},{dome_cy - dome_r * 0.55} L{cx + dome_r},{dome_cy} '
        f'A{dome_r},{dome_r * 0.25} 0 0 1 {cx - dome_r},{dome_cy} Z" fill="{dome_fill}"/>'
    )
    # cage: vertical bars over the dome, and two rings
    cage_r = dome_r * 1.12
    for i in range(9):
        a = math.pi * (i + 0.5 + cage_turn) / 9
        x = cx - cage_r * math.cos(a)
        body += (
            f'<path d="M{x:.1f},{dome_cy + 4 * s:.1f} L{x:.1f},{dome_cy - dome_r * 0.55:.1f} '
            f'Q{x:.1f},{dome_top - 6 * s:.1f} {cx:.1f},{dome_top - 10 * s:.1f}" fill="none" stroke="#111113" '
            f'stroke-width="{7 * s:.1f}" stroke-linecap="round"/>'
        )
    for ring_y in (dome_cy - dome_r * 0.15, dome_cy - dome_r * 0.85):
        body += (
            f'<ellipse cx="{cx}" cy="{ring_y:.1f}" rx="{cage_r:.1f}" ry="{cage_r * 0.22:.1f}" fill="none" '
            f'stroke="#111113" stroke-width="{8 * s:.1f}"/>'
        )
    body += f'<circle cx="{cx}" cy="{dome_top - 12 * s:.1f}" r="{14 * s:.1f}" fill="#111113"/>'
    return body


DEVICE_DEFS = """
<defs>
  <linearGradient id="baseSide" x1="0" y1="0" x2="1" y2="0">
    <stop offset="0" stop-color="#050506"/>
    <stop offset="0.3" stop-color="#3b3b40"/>
    <stop offset="0.55" stop-color="#1a1a1d"/>
    <stop offset="1" stop-color="#050506"/>
  </linearGradient>
  <radialGradient id="litDome" cx="0.45" cy="0.4" r="0.7">
    <stop offset="0" stop-color="#ffd0c8"/>
    <stop offset="0.3" stop-color="#ff3b2b"/>
    <stop offset="0.8" stop-color="#c5120a"/>
    <stop offset="1" stop-color="#6e0804"/>
  </radialGradient>
  <radialGradient id="darkDome" cx="0.4" cy="0.35" r="0.75">
    <stop offset="0" stop-color="#f2d6d2"/>
    <stop offset="0.4" stop-color="#b44a44"/>
    <stop offset="1" stop-color="#4a1412"/>
  </radialGradient>
  <radialGradient id="halo" cx="0.5" cy="0.5" r="0.5">
    <stop offset="0" stop-color="#ff2a1a" stop-opacity="0.55"/>
    <stop offset="1" stop-color="#ff2a1a" stop-opacity="0"/>
  </radialGradient>
</defs>
"""


def device_photo(lit: bool, turn: float) -> str:
    return svg(405, 932, DEVICE_DEFS + device(405, 932, lit, turn))


def icon() -> str:
    body = DEVICE_DEFS
    body += (
        '<rect x="16" y="16" width="480" height="480" rx="96" fill="url(#iconBack)"/>'
        '<linearGradient id="iconBack" x1="0" y1="0" x2="0" y2="1">'
        '<stop offset="0" stop-color="#9ea3a8"/><stop offset="1" stop-color="#5d6166"/></linearGradient>'
    )
    body += '<g transform="translate(106 -40) scale(0.74)">' + device(405, 700, True) + "</g>"
    return svg(512, 512, body)


def spinner_frame(index: int, frames: int = 24, spokes: int = 12) -> str:
    """One frame of the grey spinner: spokes lighten behind the lead spoke.

    Shades, not transparency, make the fade: GIF keeps only on/off alpha.
    """
    parts = []
    lead = index * spokes / frames
    for i in range(spokes):
        behind = (lead - i) % spokes
        t = behind / spokes
        grey = round(0x5a + (0xd8 - 0x5a) * t)
        angle = 360 * i / spokes
        parts.append(
            f'<rect x="120" y="24" width="16" height="62" rx="8" fill="#{grey:02x}{grey:02x}{grey:02x}" '
            f'transform="rotate({angle:.1f} 128 128)"/>'
        )
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">'
        + "".join(parts)
        + "</svg>\n"
    )


def main() -> None:
    os.makedirs(OUT, exist_ok=True)
    files = {
        "1.svg": picture_1(False), "1h.svg": picture_1(True),
        "2.svg": picture_2(False), "2h.svg": picture_2(True),
        "3.svg": picture_3(False), "3h.svg": picture_3(True),
        "4.svg": picture_4(False), "4h.svg": picture_4(True),
        "5.svg": picture_5(False), "5h.svg": picture_5(True),
        "6.svg": picture_6(False), "6h.svg": picture_6(True),
        "flying.svg": flying(),
        "TolvaneImage.svg": device_photo(True, 0.0),
        "old-img.svg": device_photo(False, 0.5),
        "icon.svg": icon(),
    }
    for i in range(24):
        files[f"loading-{i:02d}.svg"] = spinner_frame(i)
    for name, text in files.items():
        with open(os.path.join(OUT, name), "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
