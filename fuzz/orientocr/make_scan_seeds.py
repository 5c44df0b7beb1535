#!/usr/bin/python3
"""Makes the scan-*.page seeds of the orientocr fuzz target from scanned text.

We have no real scanner, so the pages come the way the emulated one sends
them: text pages are typeset at 200 dpi with fonts of Debian packages
(Liberation Serif from fonts-liberation2, IPA Mincho from
fonts-ipafont-mincho; the English text is the opening of
/usr/share/common-licenses/GPL-3), laid on the emulated film as grey PGM
frames (QF_FILM_DIR), and scanned at 200 dpi through the whole scan road
(stage/utility/scanroad). Each scanned page's text area is then scaled to 640
pixels wide and cut to at most 500 rows, as the pages of real scans that reach
the recogniser, and written in the format of page_input.h with the trailing
white bytes left off (a short input reads as white).

    fuzz/orientocr/make_scan_seeds.py build/asan/stage
Needs python3-pil. Writes into fuzz/orientocr/seeds/.
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import textwrap

from PIL import Image, ImageDraw, ImageFont

FRAME_DPI = 200
SCAN_DPI = 200
WIDTH = 640
MAX_ROWS = 500
SERIF = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf"
MINCHO = "/usr/share/fonts/truetype/fonts-japanese-mincho.ttf"
JAPANESE = (
    "フィルムスキャナーは、フィルムの一こまずつを光で読み取り、画像として計算機に送る装置である。"
    "読み取った頁の向きが正しくないとき、文字の形から向きを判定して回転する。"
    "日本語の文書では、横書きと縦書きが混在することがあり、行の方向も判定しなければならない。"
    "文字の大きさや間隔がそろっている行は、等幅の行として扱われ、一文字ずつ切り出される。"
    "認識の結果は、零度、九十度、百八十度、二百七十度のいずれかの角度で答えられる。"
)


def letter_frame():
    return Image.new("L", (FRAME_DPI * 17 // 2, FRAME_DPI * 11), 255)


def english_page():
    page = letter_frame()
    draw = ImageDraw.Draw(page)
    font = ImageFont.truetype(SERIF, 11 * FRAME_DPI // 72)
    text = pathlib.Path("/usr/share/common-licenses/GPL-3").read_text().split("\n\n")[2:9]
    y = FRAME_DPI
    for paragraph in text:
        for line in textwrap.wrap(" ".join(paragraph.split()), 78):
            draw.text((FRAME_DPI, y), line, font=font, fill=0)
            y += 13 * FRAME_DPI // 72
        y += 6 * FRAME_DPI // 72
    return page


def japanese_page(vertical):
    page = letter_frame()
    draw = ImageDraw.Draw(page)
    size = 12 * FRAME_DPI // 72
    font = ImageFont.truetype(MINCHO, size)
    step = size * 3 // 2
    if vertical:
        # Columns from the right, characters downwards.
        per_column = (page.height - 2 * FRAME_DPI) // size
        x = page.width - FRAME_DPI - size
        for start in range(0, len(JAPANESE), per_column):
            for i, ch in enumerate(JAPANESE[start:start + per_column]):
                draw.text((x, FRAME_DPI + i * size), ch, font=font, fill=0)
            x -= step
    else:
        per_line = (page.width - 2 * FRAME_DPI) // size
        y = FRAME_DPI
        for start in range(0, len(JAPANESE), per_line):
            draw.text((FRAME_DPI, y), JAPANESE[start:start + per_line], font=font, fill=0)
            y += step
    return page


# name, frame, export (byte 5 of page_input.h), turned a quarter clockwise
PAGES = [
    ("scan-english-text", english_page, 2, False),
    ("scan-english-text-turned", english_page, 5, True),
    ("scan-japanese-lines", lambda: japanese_page(False), 3, False),
    ("scan-japanese-columns", lambda: japanese_page(True), 0, False),
]


def to_seed(scan, entry):
    """The text area of a scanned page, scaled to WIDTH, as a fuzz input."""
    grey = scan.convert("L")
    margin = SCAN_DPI * 3 // 4
    box = grey.crop((margin, margin, grey.width - margin, grey.height - margin))
    scale = WIDTH / box.width
    rows = min(MAX_ROWS, round(box.height * scale))
    small = box.resize((WIDTH, round(box.height * scale)), Image.BOX).crop((0, 0, WIDTH, rows))
    dpi = round(SCAN_DPI * scale)
    bytes_per_line = (WIDTH + 7) // 8
    bits = bytearray(bytes_per_line * rows)
    pixels = small.load()
    for y in range(rows):
        for x in range(WIDTH):
            if pixels[x, y] < 128:
                bits[y * bytes_per_line + x // 8] |= 0x80 >> (x % 8)
    header = bytes([(WIDTH - 8) & 255, (WIDTH - 8) >> 8, (rows - 8) & 255, (rows - 8) >> 8,
                    max(0, min(255, round((dpi - 75) * 255 / 325))), entry, 0, 0])
    return header + bytes(bits).rstrip(b"\0")


def main():
    stage = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/asan/stage").resolve()
    seeds = pathlib.Path(__file__).resolve().parent / "seeds"
    with tempfile.TemporaryDirectory() as work:
        film = pathlib.Path(work, "film")
        out = pathlib.Path(work, "scanned")
        film.mkdir()
        for i, (name, draw, entry, turned) in enumerate(PAGES):
            frame = draw()
            if turned:
                # Fed sideways: the text turned, the film frame as before.
                sideways = letter_frame()
                sideways.paste(frame.rotate(-90, expand=True), (0, 0))
                frame = sideways
            frame.save(film / f"{i:02d}-{name}.pgm")
        env = dict(os.environ, QF_FILM_DIR=str(film), QF_SCANNER="emulated:qf90")
        subprocess.run([str(stage / "utility" / "scanroad"), "--no-driver", "--frames", str(len(PAGES)),
                        "--dpi", str(SCAN_DPI), "--out", str(out)], env=env, check=True)
        for i, (name, _, entry, _) in enumerate(PAGES):
            seed = to_seed(Image.open(out / f"page-{i + 1:03d}.bmp"), entry)
            (seeds / f"{name}.page").write_bytes(seed)
            print(f"{name}.page: {len(seed)} bytes")


if __name__ == "__main__":
    main()
