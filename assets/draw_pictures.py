#!/usr/bin/python3
"""Draws the window's background picture and the books icon.

    python3 assets/draw_pictures.py [output-folder]

writes into the output folder, by default the folder this script lives in:
- background.jpg (339 x 367, a landscape) and background@2x.jpg, the same landscape drawn with
  twice the detail (678 x 734) for screens of two device pixels per pixel; Qt's "@2x" naming;
- tarvimo.png (48 x 48, 256-colour books icon) and icons/tarvimo-<size>.png, the same books in
  full colour at the other sizes desktops ask for (16 to 256 px).
Only needed to redraw them: the build uses the committed files. Needs Pillow (Debian:
python3-pil), nothing else.

Every run draws the same pictures: all scattering comes from fixed seeds. Every picture is drawn
several times larger and then reduced, which is what gives it its smooth edges; a larger
picture is drawn from the same shapes on a larger canvas, never enlarged from a smaller one.
"""

import io
import math
import random
import sys
from pathlib import Path

from PIL import Image, ImageChops, ImageDraw, ImageFilter

Color = tuple[int, int, int]

# ---------------------------------------------------------------------------------------------
# Small helpers shared by both pictures


def mix(a: Color, b: Color, t: float) -> Color:
    t = min(max(t, 0.0), 1.0)
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def jitter(rng: random.Random, c: Color, amount: int) -> Color:
    return tuple(min(255, max(0, v + rng.randint(-amount, amount))) for v in c)


def gradient_color(stops: list[tuple[float, Color]], pos: float) -> Color:
    """Colour at pos along a list of (position, colour) stops sorted by position."""
    if pos <= stops[0][0]:
        return stops[0][1]
    for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
        if pos <= p1:
            return mix(c0, c1, (pos - p0) / (p1 - p0))
    return stops[-1][1]


def bezier(points: list[tuple[float, float]], steps: int) -> list[tuple[float, float]]:
    """Samples a Bezier curve of any degree through de Casteljau's construction."""
    out = []
    for i in range(steps + 1):
        t = i / steps
        pts = list(points)
        while len(pts) > 1:
            pts = [
                (a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t) for a, b in zip(pts, pts[1:])
            ]
        out.append(pts[0])
    return out


class Canvas:
    """An RGB picture drawn at `scale` times its final size, addressed in final pixels."""

    def __init__(self, width: int, height: int, scale: int, fill: Color = (0, 0, 0)):
        self.w, self.h, self.s = width, height, scale
        self.img = Image.new("RGB", (width * scale, height * scale), fill)

    def xy(self, pts):
        return [(x * self.s, y * self.s) for x, y in pts]

    def mask(self) -> Image.Image:
        return Image.new("L", self.img.size, 0)

    def paint(self, color: Color, mask: Image.Image, opacity: float = 1.0):
        """Lays a flat colour over the picture wherever the mask is set."""
        box = mask.getbbox()
        if box is None:
            return
        mask = mask.crop(box)
        if opacity < 1.0:
            mask = mask.point(lambda v: round(v * opacity))
        self.img.paste(Image.new("RGB", mask.size, color), box[:2], mask)

    def layer(self, layer: Image.Image, mask: Image.Image):
        self.img.paste(layer, (0, 0), mask)

    def vertical_gradient(self, stops, y0: float, y1: float) -> Image.Image:
        """A full-size picture whose rows run through the stops from y0 down to y1."""
        g = Image.new("RGB", self.img.size)
        d = ImageDraw.Draw(g)
        for row in range(self.img.size[1]):
            y = row / self.s
            color = gradient_color(stops, (y - y0) / (y1 - y0))
            d.line([(0, row), (self.img.size[0], row)], fill=color)
        return g

    def blur(self, mask: Image.Image, radius: float) -> Image.Image:
        return mask.filter(ImageFilter.GaussianBlur(radius * self.s))

    def reduced(self, resample, ratio: int = 1) -> Image.Image:
        """The picture at ratio device pixels per final pixel."""
        return self.img.resize((self.w * ratio, self.h * ratio), resample)


def ellipse(draw: ImageDraw.ImageDraw, cv: Canvas, cx, cy, rx, ry, fill=255):
    s = cv.s
    draw.ellipse([(cx - rx) * s, (cy - ry) * s, (cx + rx) * s, (cy + ry) * s], fill=fill)


def polygon(draw: ImageDraw.ImageDraw, cv: Canvas, pts, fill=255):
    draw.polygon(cv.xy(pts), fill=fill)


def stroke(draw: ImageDraw.ImageDraw, cv: Canvas, pts, width_from, width_to, fill=255):
    """A line that thins (or thickens) evenly along its length, with rounded joints."""
    n = len(pts) - 1
    for i, (x, y) in enumerate(pts):
        r = (width_from + (width_to - width_from) * i / max(n, 1)) / 2
        ellipse(draw, cv, x, y, r, r, fill)


# ---------------------------------------------------------------------------------------------
# The background picture

BG_W, BG_H = 339, 367
BG_SCALE = 4
HORIZON = 203  # where the lawn meets the sky, in final pixels

# The window shows only the top-left 312 x 304; the flowers must stay out of it.
SHOWN_W, SHOWN_H = 312, 304


def leaf_outline(x, y, length, width, angle):
    """The two halves of a pointed leaf whose stalk end is at (x, y), pointing along angle."""
    ca, sa = math.cos(angle), math.sin(angle)
    left, right = [], []
    n = 18
    for i in range(n + 1):
        t = i / n
        half = width / 2 * math.sin(math.pi * t**0.75)
        a = t * length
        left.append((x + a * ca - half * sa, y + a * sa + half * ca))
        right.append((x + a * ca + half * sa, y + a * sa - half * ca))
    tip = (x + length * ca, y + length * sa)
    return left, right, tip


def draw_leaf(cv: Canvas, rng: random.Random, x, y, length, angle, base: Color, shade=1.0):
    """One leaf, lit from the upper left: its two halves differ in tone, with a paler midrib."""
    width = length * rng.uniform(0.42, 0.52)
    left, right, tip = leaf_outline(x, y, length, width, angle)
    base = mix((0, 0, 0), base, shade)
    light = mix(base, (235, 250, 170), 0.28)
    dark = mix(base, (10, 40, 20), 0.25)
    # The half whose outward side faces the upper left catches the light.
    left_is_lit = math.sin(angle) - math.cos(angle) > 0
    halves = (left, right) if left_is_lit else (right, left)
    m = cv.mask()
    d = ImageDraw.Draw(m)
    polygon(d, cv, halves[0] + [tip] + [(x, y)])
    cv.paint(light, m)
    m = cv.mask()
    d = ImageDraw.Draw(m)
    polygon(d, cv, halves[1] + [tip] + [(x, y)])
    cv.paint(dark, m)
    m = cv.mask()
    d = ImageDraw.Draw(m)
    ca, sa = math.cos(angle), math.sin(angle)
    rib = [(x + length * t * ca, y + length * t * sa) for t in (0.05, 0.85)]
    d.line(cv.xy(rib), fill=255, width=max(1, cv.s // 3))
    cv.paint(mix(light, (255, 255, 220), 0.35), m, 0.7)


def draw_sky(cv: Canvas):
    sky = cv.vertical_gradient(
        [
            (0.00, (52, 128, 218)),
            (0.30, (84, 156, 232)),
            (0.62, (150, 198, 244)),
            (0.88, (214, 234, 252)),
            (1.00, (244, 249, 253)),
        ],
        0,
        HORIZON,
    )
    cv.img.paste(sky)


def draw_cloud(cv: Canvas):
    # Puffs of (centre x, centre y, radius); the body sits in the middle of the sky, where it
    # peeps out between the window's rows of boxes and beside the status column.
    puffs = [
        (104, 84, 13), (124, 76, 20), (150, 64, 27), (180, 56, 31), (210, 64, 25),
        (234, 76, 18), (252, 84, 11), (140, 86, 18), (170, 84, 22), (200, 86, 20),
        (226, 88, 14),
    ]
    body = cv.mask()
    d = ImageDraw.Draw(body)
    for x, y, r in puffs:
        ellipse(d, cv, x, y, r, r * 0.86)
    # A cloud has a flatter underside than its top.
    flat = cv.mask()
    ImageDraw.Draw(flat).rectangle([0, 0, cv.img.size[0], 93 * cv.s], fill=255)
    body = ImageChops.multiply(body, flat)
    cv.paint((206, 220, 240), cv.blur(body, 1.4))
    lit = cv.mask()
    d = ImageDraw.Draw(lit)
    for x, y, r in puffs:
        ellipse(d, cv, x - 2, y - 4, r * 0.85, r * 0.72)
    lit = ImageChops.multiply(lit, body)
    cv.paint((253, 254, 255), cv.blur(lit, 2.5))


def draw_distant_hills(cv: Canvas):
    m = cv.mask()
    d = ImageDraw.Draw(m)
    pts = [
        (x, HORIZON - 8 - 5 * math.sin(x / 23.0) - 3 * math.sin(x / 9.0 + 1))
        for x in range(120, 345, 2)
    ]
    polygon(d, cv, pts + [(345, HORIZON + 2), (120, HORIZON + 2)])
    cv.paint((150, 186, 176), cv.blur(m, 0.8), 0.75)


def draw_lawn(cv: Canvas, rng: random.Random):
    m = cv.mask()
    d = ImageDraw.Draw(m)
    edge = [(x, HORIZON - 1 + 1.2 * math.sin(x / 17.0)) for x in range(-5, BG_W + 6, 3)]
    polygon(d, cv, edge + [(BG_W + 5, BG_H + 5), (-5, BG_H + 5)])
    lawn = cv.vertical_gradient(
        [
            (0.00, (160, 214, 92)),
            (0.25, (120, 204, 64)),
            (0.65, (92, 188, 48)),
            (1.00, (74, 170, 40)),
        ],
        HORIZON,
        BG_H,
    )
    cv.layer(lawn, cv.blur(m, 0.4))
    # Broad mown stripes, too faint to fight with the texts laid over the lawn.
    stripes = cv.mask()
    d = ImageDraw.Draw(stripes)
    for k in range(-6, 12):
        x0 = k * 46
        near = x0 * 2.2  # the stripes fan out towards the viewer
        far_edge = [(x0 + 150, HORIZON), (x0 + 165, HORIZON)]
        polygon(d, cv, far_edge + [(near + 60, BG_H + 5), (near + 10, BG_H + 5)])
    cv.paint((190, 236, 120), cv.blur(ImageChops.multiply(stripes, m), 3), 0.18)
    # Blades of grass: short strokes, denser and longer towards the viewer, in a few tones.
    tones = [
        ((60, 150, 36), 0.35),
        ((150, 220, 90), 0.4),
        ((100, 196, 56), 0.5),
        ((176, 232, 108), 0.3),
    ]
    blades = [cv.mask() for _ in tones]
    for _ in range(2600):
        y = HORIZON + 4 + (BG_H - HORIZON) * rng.random() ** 0.8
        x = rng.uniform(-2, BG_W + 2)
        depth = (y - HORIZON) / (BG_H - HORIZON)
        length = 1.0 + 3.5 * depth * rng.uniform(0.5, 1.0)
        lean = rng.uniform(-0.5, 0.5)
        ImageDraw.Draw(blades[rng.randrange(len(tones))]).line(
            cv.xy([(x, y), (x + lean * length, y - length)]), fill=255, width=max(1, cv.s // 2)
        )
    for (tone, opacity), blade in zip(tones, blades):
        cv.paint(tone, blade, opacity)


def draw_tree_line(cv: Canvas, rng: random.Random):
    # A shadow on the grass below the trees.
    shadow = cv.mask()
    d = ImageDraw.Draw(shadow)
    polygon(d, cv, [(-5, HORIZON - 2), (205, HORIZON - 2), (190, HORIZON + 7), (-5, HORIZON + 9)])
    cv.paint((40, 110, 40), cv.blur(shadow, 2.5), 0.55)
    x = -8.0
    while x < 205:
        fall = x / 205  # trees grow smaller towards the house
        height = rng.uniform(20, 30) * (1 - 0.55 * fall)
        r = rng.uniform(6.0, 9.5) * (1 - 0.45 * fall)
        cy = HORIZON - height + r
        base = jitter(rng, (30, 72, 42), 6)
        if rng.random() < 0.25:
            # A pointed conifer among the round crowns.
            m = cv.mask()
            d = ImageDraw.Draw(m)
            tip = (x, HORIZON - height - 6)
            polygon(d, cv, [tip, (x + r * 1.1, HORIZON + 1), (x - r * 1.1, HORIZON + 1)])
            cv.paint(mix(base, (12, 40, 30), 0.35), m)
        else:
            m = cv.mask()
            d = ImageDraw.Draw(m)
            ellipse(d, cv, x, cy, r, r * 1.05)
            d.rectangle(cv.xy([(x - r, cy), (x + r, HORIZON + 1)]), fill=255)
            cv.paint(base, m)
            hi = cv.mask()
            d = ImageDraw.Draw(hi)
            ellipse(d, cv, x - r * 0.3, cy - r * 0.3, r * 0.6, r * 0.55)
            cv.paint(mix(base, (90, 140, 70), 0.45), cv.blur(hi, 1.2), 0.8)
        x += rng.uniform(4.5, 8.5) * (1 - 0.3 * fall)
    # Darken the foot of the line so it reads as one dark band against the lawn.
    foot = cv.mask()
    d = ImageDraw.Draw(foot)
    polygon(d, cv, [(-5, HORIZON - 8), (200, HORIZON - 4), (200, HORIZON + 1), (-5, HORIZON + 1)])
    cv.paint((20, 52, 32), cv.blur(foot, 1.5), 0.6)


def draw_window_pane(cv: Canvas, x, y, w, h):
    """A sash window: white frame, sky-blue glass with a glint, a cross of glazing bars."""
    frame = cv.mask()
    d = ImageDraw.Draw(frame)
    d.rectangle(cv.xy([(x - 1, y - 1), (x + w + 1, y + h + 1)]), fill=255)
    cv.paint((146, 140, 130), frame)
    glass = cv.mask()
    d = ImageDraw.Draw(glass)
    d.rectangle(cv.xy([(x, y), (x + w, y + h)]), fill=255)
    pane = cv.vertical_gradient([(0, (86, 120, 160)), (1, (168, 200, 226))], y, y + h)
    cv.layer(pane, glass)
    glint = cv.mask()
    d = ImageDraw.Draw(glint)
    polygon(d, cv, [(x + w * 0.45, y), (x + w * 0.75, y), (x, y + h * 0.7), (x, y + h * 0.35)])
    cv.paint((222, 238, 250), ImageChops.multiply(glint, glass), 0.45)
    bars = cv.mask()
    d = ImageDraw.Draw(bars)
    d.rectangle(cv.xy([(x + w / 2 - 0.5, y), (x + w / 2 + 0.5, y + h)]), fill=255)
    d.rectangle(cv.xy([(x, y + h / 2 - 0.5), (x + w, y + h / 2 + 0.5)]), fill=255)
    cv.paint((252, 246, 232), bars)
    sill = cv.mask()
    d = ImageDraw.Draw(sill)
    d.rectangle(cv.xy([(x - 2, y + h + 1), (x + w + 2, y + h + 2.2)]), fill=255)
    cv.paint((182, 176, 166), sill)


def draw_house(cv: Canvas, rng: random.Random):
    # Warm whites and greys: no neutral light grey that could pass for the window's own
    # button-face colour, which must never seem to show through.
    wall = (252, 247, 236)
    wall_shade = (228, 221, 208)
    roof = (132, 140, 154)
    roof_dark = (98, 106, 120)

    # Its shadow falls to the right on the lawn.
    shadow = cv.mask()
    d = ImageDraw.Draw(shadow)
    polygon(d, cv, [(196, 253), (306, 251), (324, 262), (206, 263)])
    cv.paint((52, 130, 40), cv.blur(shadow, 2.5), 0.55)

    # The lower wing on the left, two storeys.
    m = cv.mask()
    d = ImageDraw.Draw(m)
    d.rectangle(cv.xy([(198, 204), (232, 254)]), fill=255)
    cv.layer(cv.vertical_gradient([(0, wall), (1, (242, 235, 222))], 204, 254), m)
    m = cv.mask()
    d = ImageDraw.Draw(m)
    polygon(d, cv, [(194, 205), (203, 187), (232, 187), (232, 205)])
    cv.layer(cv.vertical_gradient([(0, roof_dark), (1, roof)], 187, 205), m)
    eave = cv.mask()
    ImageDraw.Draw(eave).rectangle(cv.xy([(198, 205), (232, 208)]), fill=255)
    cv.paint((192, 184, 170), cv.blur(eave, 0.8), 0.6)
    for wy in (211, 234):
        for wx in (203, 218):
            draw_window_pane(cv, wx, wy, 8, 12)

    # The main block, three storeys, seen a little from its right.
    m = cv.mask()
    d = ImageDraw.Draw(m)
    polygon(d, cv, [(292, 168), (305, 163), (305, 249), (292, 254)])
    cv.layer(cv.vertical_gradient([(0, wall_shade), (1, (214, 206, 192))], 163, 254), m)
    m = cv.mask()
    d = ImageDraw.Draw(m)
    d.rectangle(cv.xy([(228, 168), (292, 254)]), fill=255)
    cv.layer(cv.vertical_gradient([(0, wall), (1, (243, 236, 222))], 168, 254), m)
    # Cornices between the storeys and a grey plinth.
    bands = cv.mask()
    d = ImageDraw.Draw(bands)
    for by in (197, 226):
        d.rectangle(cv.xy([(227, by), (293, by + 1.4)]), fill=255)
        polygon(d, cv, [(293, by), (305, by - 4.5), (305, by - 3.1), (293, by + 1.4)])
    cv.paint((200, 194, 182), bands)
    plinth = cv.mask()
    d = ImageDraw.Draw(plinth)
    d.rectangle(cv.xy([(196, 251), (292, 255)]), fill=255)
    polygon(d, cv, [(292, 251), (305, 246.5), (305, 250), (292, 255)])
    cv.paint((172, 166, 156), plinth)

    # Hipped roof: a front slope, a darker side slope, a chimney.
    m = cv.mask()
    d = ImageDraw.Draw(m)
    polygon(d, cv, [(306, 164), (284, 138), (290, 135), (309, 160)])
    cv.paint(roof_dark, m)
    m = cv.mask()
    d = ImageDraw.Draw(m)
    polygon(d, cv, [(223, 170), (246, 138), (284, 138), (307, 165), (297, 170)])
    cv.layer(cv.vertical_gradient([(0, (118, 126, 140)), (1, (160, 166, 178))], 138, 170), m)
    # Rows of roof tiles.
    tiles = cv.mask()
    d = ImageDraw.Draw(tiles)
    for ty in range(142, 170, 4):
        t = (ty - 138) / 32
        d.line(cv.xy([(246 - 23 * t, ty), (284 + 23 * t, ty)]), fill=255, width=max(1, cv.s // 3))
    cv.paint((104, 110, 124), ImageChops.multiply(tiles, m), 0.7)
    eave = cv.mask()
    ImageDraw.Draw(eave).rectangle(cv.xy([(228, 170), (292, 173.5)]), fill=255)
    cv.paint((190, 182, 168), cv.blur(eave, 0.9), 0.7)
    m = cv.mask()
    d = ImageDraw.Draw(m)
    d.rectangle(cv.xy([(264, 128), (271, 146)]), fill=255)
    cv.paint((240, 232, 218), m)
    m = cv.mask()
    d = ImageDraw.Draw(m)
    d.rectangle(cv.xy([(263, 126), (272, 129)]), fill=255)
    cv.paint(roof_dark, m)

    for wy in (176, 204):
        for wx in (235, 255, 275):
            draw_window_pane(cv, wx, wy, 10, 14)
    for wx in (235, 275):
        draw_window_pane(cv, wx, 232, 10, 14)
    # Side windows, narrowed by the angle.
    for wy in (177, 205, 233):
        m = cv.mask()
        d = ImageDraw.Draw(m)
        polygon(d, cv, [(296, wy - 1), (301, wy - 3), (301, wy + 10), (296, wy + 12)])
        cv.paint((120, 150, 182), m)
    # The front door under a small porch roof.
    m = cv.mask()
    d = ImageDraw.Draw(m)
    d.rectangle(cv.xy([(254, 233), (266, 252)]), fill=255)
    cv.paint((130, 136, 146), m)
    m = cv.mask()
    d = ImageDraw.Draw(m)
    d.rectangle(cv.xy([(255.5, 234.5), (264.5, 252)]), fill=255)
    cv.layer(cv.vertical_gradient([(0, (92, 116, 150)), (1, (64, 84, 116))], 234, 252), m)
    m = cv.mask()
    d = ImageDraw.Draw(m)
    polygon(d, cv, [(250, 232), (270, 232), (267, 228), (253, 228)])
    cv.paint(roof, m)

    # Shrubs along the foot of the house.
    for bx in list(range(196, 252, 7)) + list(range(270, 312, 7)):
        r = rng.uniform(3.2, 5.0)
        by = 255 - r * 0.2
        m = cv.mask()
        ellipse(ImageDraw.Draw(m), cv, bx, by, r * 1.2, r)
        cv.paint(jitter(rng, (48, 132, 44), 8), m)
        hi = cv.mask()
        ellipse(ImageDraw.Draw(hi), cv, bx - r * 0.35, by - r * 0.35, r * 0.6, r * 0.5)
        cv.paint((126, 200, 80), cv.blur(hi, 0.7), 0.7)


def draw_flowers(cv: Canvas, rng: random.Random):
    # (x, y, petal radius): all of them in the strips the window cuts off.
    flowers = [
        (322, 262, 3.5), (331, 280, 3.0), (320, 296, 3.8), (258, 318, 3.2), (279, 330, 3.8),
        (301, 314, 3.4), (318, 338, 4.0), (333, 322, 3.2), (240, 346, 3.6), (292, 352, 4.2),
        (326, 357, 3.6), (266, 356, 3.4),
    ]
    for x, y, r in flowers:
        stem = cv.mask()
        d = ImageDraw.Draw(stem)
        d.line(cv.xy([(x, y), (x + rng.uniform(-1.5, 1.5), y + r * 3)]), fill=255, width=cv.s)
        cv.paint((50, 130, 40), stem)
        draw_leaf(cv, rng, x, y + r * 2, r * 1.8, rng.choice([0.4, math.pi - 0.4]), (70, 160, 50))
        turn = rng.uniform(0, math.pi)
        petals = cv.mask()
        d = ImageDraw.Draw(petals)
        for k in range(5):
            a = turn + k * 2 * math.pi / 5
            ellipse(d, cv, x + r * 0.6 * math.cos(a), y + r * 0.6 * math.sin(a), r * 0.55, r * 0.55)
        cv.paint((255, 214, 36), petals)
        hi = cv.mask()
        ellipse(ImageDraw.Draw(hi), cv, x - r * 0.3, y - r * 0.3, r * 0.5, r * 0.5)
        cv.paint((255, 244, 150), cv.blur(hi, 0.6), 0.7)
        mid = cv.mask()
        ellipse(ImageDraw.Draw(mid), cv, x, y, r * 0.32, r * 0.32)
        cv.paint((226, 128, 20), mid)


def draw_branch(
    cv: Canvas, rng: random.Random, controls, thick_from, thick_to, leaves_every, droop
):
    """A brown twig along a curve with leaves along it, leaning towards the ground."""
    pts = bezier(controls, 120)
    m = cv.mask()
    stroke(ImageDraw.Draw(m), cv, pts, thick_from, thick_to)
    cv.paint((104, 74, 48), m)
    hi = cv.mask()
    ridge = [(x - 0.3, y - 0.4) for x, y in pts]
    stroke(ImageDraw.Draw(hi), cv, ridge, thick_from * 0.4, thick_to * 0.4)
    cv.paint((150, 116, 80), hi, 0.8)
    length = 0.0
    next_leaf = leaves_every * 0.5
    side = 1
    for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
        length += math.hypot(x1 - x0, y1 - y0)
        if length < next_leaf:
            continue
        next_leaf += leaves_every * rng.uniform(0.7, 1.2)
        along = math.atan2(y1 - y0, x1 - x0)
        side = -side if rng.random() < 0.8 else side
        angle = along + side * rng.uniform(0.6, 1.2)
        # Pull the leaf's direction towards straight down: they hang.
        angle = math.atan2(math.sin(angle) + droop, math.cos(angle))
        size = rng.uniform(9.0, 14.0)
        base = rng.choice(
            [(58, 150, 52), (84, 170, 56), (40, 124, 48), (110, 182, 60), (70, 160, 70)]
            + [(138, 196, 64)]
        )
        draw_leaf(cv, rng, x1, y1, size, angle, base, rng.uniform(0.85, 1.05))


def draw_sparkle(cv: Canvas, x, y, size):
    glow = cv.mask()
    ellipse(ImageDraw.Draw(glow), cv, x, y, size * 0.55, size * 0.55)
    cv.paint((255, 255, 255), cv.blur(glow, size * 0.3), 0.8)
    star = cv.mask()
    d = ImageDraw.Draw(star)
    w = max(0.45, size * 0.09)
    polygon(d, cv, [(x, y - size), (x + w, y), (x, y + size), (x - w, y)])
    polygon(d, cv, [(x - size, y), (x, y - w), (x + size, y), (x, y + w)])
    cv.paint((255, 255, 255), star)


def draw_background(ratio: int = 1) -> Image.Image:
    """The landscape at ratio device pixels per window pixel, each drawn from BG_SCALE
    samples a side."""
    cv = Canvas(BG_W, BG_H, BG_SCALE * ratio)
    draw_sky(cv)
    draw_cloud(cv)
    draw_distant_hills(cv)
    # Each part scatters from its own seed, so redrawing one part leaves the others as they were.
    draw_lawn(cv, random.Random("lawn"))
    draw_tree_line(cv, random.Random("trees"))
    draw_house(cv, random.Random("house"))
    draw_flowers(cv, random.Random("flowers"))
    rng = random.Random("foliage")

    # Leaves blown across the sky, placed where the window's boxes leave the sky open.
    for x, y, size, angle in [
        (44, 47, 9.0, 0.6), (118, 50, 8.0, -2.4), (196, 45, 9.5, 2.2), (224, 112, 10.0, 0.9),
        (150, 76, 7.0, -0.3), (226, 160, 8.5, -2.0), (4, 150, 8.0, 1.2), (286, 258, 7.0, 2.6),
    ]:
        draw_leaf(cv, rng, x, y, size, angle, rng.choice([(70, 166, 60), (104, 180, 60)]))

    # Branches hanging along the top edge; leaves over the first caption stay above its row.
    draw_branch(cv, rng, [(120, -4), (150, 6), (180, 4), (208, 12)], 2.0, 0.8, 5.5, 1.5)
    draw_branch(cv, rng, [(-6, 2), (30, 9), (70, 2), (124, 6)], 3.2, 1.0, 5.0, 0.9)
    draw_branch(cv, rng, [(350, -4), (280, 14), (220, 0), (150, 8)], 4.0, 1.0, 4.5, 1.2)
    # ...and down the right-hand side, with side twigs reaching into the picture.
    draw_branch(cv, rng, [(352, 6), (316, 50), (314, 150), (300, 240)], 4.5, 1.0, 4.5, 0.7)
    draw_branch(cv, rng, [(318, 36), (300, 52), (290, 76)], 1.8, 0.7, 5.0, 0.8)
    draw_branch(cv, rng, [(316, 104), (298, 122), (290, 148)], 1.8, 0.7, 5.0, 0.8)
    draw_branch(cv, rng, [(314, 166), (298, 186), (291, 212)], 1.8, 0.7, 5.0, 0.8)

    for x, y, size in [
        (16, 16, 3.5), (58, 7, 2.8), (98, 19, 3.2), (142, 13, 2.6), (176, 20, 3.4), (222, 9, 3.0),
        (262, 18, 3.6), (298, 36, 3.2), (290, 78, 2.8), (306, 112, 3.6), (294, 150, 3.0),
        (303, 188, 3.4), (289, 222, 2.8), (212, 33, 2.4),
    ]:
        draw_sparkle(cv, x, y, size)

    return cv.reduced(Image.Resampling.LANCZOS, ratio)


# ---------------------------------------------------------------------------------------------
# The books icon

ICON = 48
ICON_SCALE = 8
# The sizes of the hicolor theme's folders that desktops look an application's icon up in;
# 48 is the window's own, 256-colour icon, the others are drawn in full colour.
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def draw_book_spine(cv: Canvas, x0, y0, x1, y1, color: Color):
    """An upright book seen from its spine, rounded by shading, with gilt bands."""
    outline = cv.mask()
    ImageDraw.Draw(outline).rounded_rectangle(cv.xy([(x0, y0), (x1, y1)]), radius=cv.s, fill=255)
    cv.paint(mix(color, (0, 0, 0), 0.55), outline)
    body = cv.mask()
    inner = cv.xy([(x0 + 0.8, y0 + 0.8), (x1 - 0.8, y1)])
    ImageDraw.Draw(body).rounded_rectangle(inner, radius=cv.s // 2, fill=255)
    # Lighter a third of the way across, darker at both edges: a round spine.
    shade = Image.new("RGB", cv.img.size)
    d = ImageDraw.Draw(shade)
    for col in range(round(x0 * cv.s), round(x1 * cv.s) + 1):
        t = (col / cv.s - x0) / (x1 - x0)
        light = math.exp(-((t - 0.35) ** 2) / 0.06)
        c = mix(mix(color, (0, 0, 0), 0.3), mix(color, (255, 255, 255), 0.35), light)
        d.line([(col, 0), (col, cv.img.size[1])], fill=c)
    cv.layer(shade, body)
    bands = cv.mask()
    d = ImageDraw.Draw(bands)
    for by in (y0 + 3, y0 + 5, y1 - 7):
        d.rectangle(cv.xy([(x0 + 0.8, by), (x1 - 0.8, by + 1)]), fill=255)
    cv.paint((236, 196, 84), ImageChops.multiply(bands, body))
    label = cv.mask()
    ImageDraw.Draw(label).rectangle(cv.xy([(x0 + 2.5, y0 + 8), (x1 - 2.5, y0 + 13)]), fill=255)
    cv.paint(mix(color, (255, 255, 255), 0.55), label)


def page_edge(x_spine, x_outer, y_spine, y_outer, bulge, n=24):
    """A page's top or bottom edge from the spine outwards, arched like an open book's page."""
    pts = []
    for i in range(n + 1):
        t = i / n
        x = x_spine + (x_outer - x_spine) * t
        y = y_spine + (y_outer - y_spine) * t - bulge * math.sin(math.pi * t**0.8)
        pts.append((x, y))
    return pts


def draw_open_book(cv: Canvas):
    spine_x = 24
    shadow = cv.mask()
    ellipse(ImageDraw.Draw(shadow), cv, 24, 44.5, 21, 2.6)
    cv.paint((150, 140, 120), cv.blur(shadow, 1.0), 0.6)

    # The cover, showing as a rim below and beside the pages.
    cover = cv.mask()
    d = ImageDraw.Draw(cover)
    top_l = page_edge(spine_x, 2, 31, 29, 3.5)
    bot_l = page_edge(spine_x, 2, 46, 42, 2.5)
    top_r = page_edge(spine_x, 46, 31, 29, 3.5)
    bot_r = page_edge(spine_x, 46, 46, 42, 2.5)
    polygon(d, cv, top_l + bot_l[::-1])
    polygon(d, cv, top_r + bot_r[::-1])
    cv.paint((150, 42, 40), cover)

    for side in (-1, 1):
        outer = spine_x + side * 20.5
        top = page_edge(spine_x, outer, 29.5, 26.5, 3.0)
        bottom = page_edge(spine_x, outer, 44, 40.2, 2.2)
        # The stacked pages' edges under the top sheet.
        stack = cv.mask()
        polygon(ImageDraw.Draw(stack), cv, top + [(x, y + 1.2) for x, y in bottom[::-1]])
        cv.paint((214, 204, 180), stack)
        page = cv.mask()
        polygon(ImageDraw.Draw(page), cv, top + bottom[::-1])
        grad = Image.new("RGB", cv.img.size)
        d = ImageDraw.Draw(grad)
        for col in range(cv.img.size[0]):
            t = min(1.0, abs(col / cv.s - spine_x) / 20)
            shade = mix((206, 198, 178), (255, 253, 244), t**0.45)
            d.line([(col, 0), (col, cv.img.size[1])], fill=shade)
        cv.layer(grad, page)
        # Lines of text, following the page's arch; the last one ends a paragraph short.
        lines = cv.mask()
        d = ImageDraw.Draw(lines)
        for k, f in enumerate((0.2, 0.4, 0.6, 0.8)):
            row = [(xt, yt + (yb - yt) * f) for (xt, yt), (_, yb) in zip(top, bottom)]
            # Text runs from the outer margin towards the spine on the left page, and the
            # other way on the right, so the short last line is cut at different ends.
            short = 8 if k == 3 else 0
            first = 3 + (short if side < 0 else 0)
            last = len(row) - 4 - (short if side > 0 else 0)
            d.line(cv.xy(row[first:last]), fill=255, width=round(cv.s * 0.9))
        cv.paint((92, 96, 112), ImageChops.multiply(lines, page))
    gutter = cv.mask()
    ImageDraw.Draw(gutter).line(cv.xy([(spine_x, 29.5), (spine_x, 44)]), fill=255, width=cv.s // 2)
    cv.paint((150, 140, 120), gutter)


def draw_icon_canvas(scale: int) -> Canvas:
    """The books on a canvas of ICON units a side, each drawn from scale pixels a side."""
    cv = Canvas(ICON, ICON, scale)
    back = cv.vertical_gradient([(0, (252, 249, 236)), (1, (238, 232, 212))], 0, ICON)
    cv.img.paste(back)
    draw_book_spine(cv, 8, 6, 18, 36, (58, 150, 64))
    draw_book_spine(cv, 18, 9, 27.5, 36, (150, 94, 50))
    draw_book_spine(cv, 27.5, 3, 39, 36, (46, 98, 190))
    draw_open_book(cv)
    return cv


def draw_icon() -> Image.Image:
    """The window's 48 x 48 icon in 256 colours."""
    rgb = draw_icon_canvas(ICON_SCALE).reduced(Image.Resampling.BOX)
    # 256 colours, one palette, no transparent entry: the icon is opaque throughout.
    icon = rgb.quantize(colors=256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    palette = icon.getpalette()[: 256 * 3]
    icon.putpalette(palette + [0] * (256 * 3 - len(palette)))
    return icon


def draw_icon_at(size: int) -> Image.Image:
    """The books icon at size pixels a side, in full colour, each pixel from at least four
    samples a side."""
    scale = max(ICON_SCALE, math.ceil(size * 4 / ICON))
    cv = draw_icon_canvas(scale)
    return cv.img.resize((size, size), Image.Resampling.BOX)


def neutral_light_greys(picture: Image.Image, ratio: int = 1) -> list[tuple[int, int]]:
    """Shown pixels of an exactly neutral light grey: each could be taken for the window's
    button-face colour showing through, so a redraw should get rid of them."""
    w, h = SHOWN_W * ratio, SHOWN_H * ratio
    shown = picture.convert("RGB").crop((0, 0, w, h))
    return [
        (x, y)
        for y in range(h)
        for x in range(w)
        if (p := shown.getpixel((x, y)))[0] == p[1] == p[2] and 200 <= p[0] <= 250
    ]


def save_background(picture: Image.Image, path: Path, ratio: int = 1) -> None:
    """Saves the JPEG, first warming the few pixels that would come out as neutral light grey.

    The encoder's rounding decides which pixels land exactly on a grey, so this encodes, looks,
    tints those pixels a little towards red and tries again.
    """
    picture = picture.copy()
    for _ in range(20):
        encoded = io.BytesIO()
        picture.save(encoded, "JPEG", quality=92, subsampling=0, optimize=False)
        greys = neutral_light_greys(Image.open(io.BytesIO(encoded.getvalue())), ratio)
        if not greys:
            break
        for x, y in greys:
            r, g, b = picture.getpixel((x, y))
            picture.putpixel((x, y), (min(255, r + 3), g, max(0, b - 3)))
    else:
        print(f"warning: neutral light grey left at {greys[:8]}", file=sys.stderr)
    path.write_bytes(encoded.getvalue())


def main() -> None:
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent
    for ratio, name in ((1, "background.jpg"), (2, "background@2x.jpg")):
        background = draw_background(ratio)
        assert background.size == (BG_W * ratio, BG_H * ratio)
        save_background(background, out / name, ratio)
    icon = draw_icon()
    assert icon.size == (ICON, ICON) and icon.mode == "P"
    icon.save(out / "tarvimo.png", "PNG", bits=8)
    (out / "icons").mkdir(exist_ok=True)
    for size in ICON_SIZES:
        if size != ICON:
            draw_icon_at(size).save(out / "icons" / f"tarvimo-{size}.png", "PNG", optimize=True)


if __name__ == "__main__":
    main()
