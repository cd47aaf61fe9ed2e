#!/usr/bin/env python3
"""The desktop icon of the standalone application, put together from the editor's own artwork:
the glowing tube (a bright frame of the tube-glow strip) on a rounded dark tile with the red Drive
knob in front of its base.

    /usr/bin/python3 tools/art/make_icon.py [out.png]     (default: packaging/brimstack3.png)

The result is committed, so the build needs no Python."""
import sys
from pathlib import Path

from PIL import Image, ImageDraw

ROOT = Path(__file__).resolve().parents[2]
IMAGES = ROOT / "src" / "resources" / "images"
SIZE = 256
FRAMES = 64


def strip_frame(name, index):
    strip = Image.open(IMAGES / name).convert("RGBA")
    height = strip.height // FRAMES
    return strip.crop((0, index * height, strip.width, (index + 1) * height))


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "packaging" / "brimstack3.png"

    tube = strip_frame("tube_glow.png", 50)
    knob = strip_frame("knob_drive.png", 48)

    # The tile takes the colour of the tube frame's dark corner, so the glow fades into it.
    corner = tube.getpixel((2, 2))
    tile = Image.new("RGBA", (SIZE, SIZE), (0, 0, 0, 0))
    mask = Image.new("L", (SIZE, SIZE), 0)
    ImageDraw.Draw(mask).rounded_rectangle((8, 8, SIZE - 9, SIZE - 9), radius=40, fill=255)
    tile.paste(Image.new("RGBA", (SIZE, SIZE), corner[:3] + (255,)), (0, 0), mask)

    # Scale the tube to the tile's height, cut to the rounded shape.
    scale = (SIZE - 24) / tube.height
    tube = tube.resize((round(tube.width * scale), SIZE - 24), Image.LANCZOS)
    layer = Image.new("RGBA", (SIZE, SIZE), (0, 0, 0, 0))
    layer.paste(tube, ((SIZE - tube.width) // 2 - 22, 12))
    layer.putalpha(Image.composite(layer.getchannel("A"), Image.new("L", (SIZE, SIZE), 0), mask))
    tile = Image.alpha_composite(tile, layer)

    knob = knob.resize((round(knob.width * 0.36), round(knob.height * 0.36)), Image.LANCZOS)
    front = Image.new("RGBA", (SIZE, SIZE), (0, 0, 0, 0))
    front.paste(knob, (SIZE - knob.width - 6, SIZE - knob.height - 6))
    tile = Image.alpha_composite(tile, front)

    out.parent.mkdir(parents=True, exist_ok=True)
    tile.save(out, optimize=True)
    print(out)


if __name__ == "__main__":
    main()
