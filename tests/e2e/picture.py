"""Screenshots as plain pixel arrays (binary PPM from ImageMagick) and the comparison of a
viewer's picture with the host's screen."""

# Mean absolute difference per channel, 0..255, that a JPEG copy of the probe's picture stays
# under; a different picture (or none) is far above it.
JPEG_TOLERANCE = 14.0
MARKER = 80  # the probe's corner blocks, in host pixels


class Image:
    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    def px(self, x, y):
        i = (y * self.width + x) * 3
        return self.data[i], self.data[i + 1], self.data[i + 2]


def read_ppm(path):
    with open(path, "rb") as f:
        raw = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while raw[pos:pos + 1].isspace():
            pos += 1
        if raw[pos:pos + 1] == b"#":
            pos = raw.index(b"\n", pos) + 1
            continue
        end = pos
        while not raw[end:end + 1].isspace():
            end += 1
        fields.append(raw[pos:end])
        pos = end
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise ValueError("not an 8-bit binary PPM: " + path)
    w, h = int(fields[1]), int(fields[2])
    return Image(w, h, raw[pos + 1:pos + 1 + w * h * 3])


def _near(p, colour, tol=60):
    return all(abs(a - b) <= tol for a, b in zip(p, colour))


def marker_box(img, colour, step=2):
    xs, ys = [], []
    for y in range(0, img.height, step):
        for x in range(0, img.width, step):
            if _near(img.px(x, y), colour):
                xs.append(x)
                ys.append(y)
    if len(xs) < 16:
        return None
    xs.sort()
    ys.sort()
    # Trim stray pixels (JPEG ringing elsewhere) by taking the inner 98 %.
    k = len(xs) // 100
    return xs[k], ys[k], xs[-1 - k] + step - 1, ys[-1 - k] + step - 1


def locate(view, host_w, host_h):
    """Where the host's screen sits in the viewer screenshot: (x0, y0, scale_x, scale_y)."""
    # From the top-left corners of both markers: the far one may be cut by the viewer's edge.
    tl = marker_box(view, (255, 0, 255))
    br = marker_box(view, (0, 255, 255))
    if not tl or not br:
        return None
    sx = (br[0] - tl[0]) / (host_w - MARKER)
    sy = (br[1] - tl[1]) / (host_h - MARKER)
    if sx <= 0.1 or sy <= 0.1:
        return None
    return tl[0], tl[1], sx, sy


def difference(host, view, mapping, step=6, region=None):
    """Mean absolute difference between the host's screen (or its region x0, y0, x1, y1) and
    where the mapping puts it in the viewer screenshot."""
    ox, oy, sx, sy = mapping
    x0, y0, x1, y1 = region or (2, 2, host.width - 2, host.height - 2)
    x0, y0, x1, y1 = max(x0, 2), max(y0, 2), min(x1, host.width - 2), min(y1, host.height - 2)
    step = min(step, max(1, (x1 - x0) // 8))
    diffs, n, outside = [], 0, 0
    for y in range(y0, y1, step):
        vy = int(oy + (y + 0.5) * sy)
        for x in range(x0, x1, step):
            vx = int(ox + (x + 0.5) * sx)
            if not (0 <= vx < view.width and 0 <= vy < view.height):
                outside += 1  # the viewer shows part of a larger screen
                continue
            a, b = host.px(x, y), view.px(vx, vy)
            diffs.append((abs(a[0] - b[0]) + abs(a[1] - b[1]) + abs(a[2] - b[2])) / 3)
            n += 1
    # Most of the screen must be in view for the comparison to mean anything.
    if n == 0 or outside * 3 > n // 3 + outside:
        return 255.0
    # Block edges land a pixel off after scaling: the worst tenth of the samples is left out.
    diffs.sort()
    kept = diffs[:max(1, n * 9 // 10)]
    return sum(kept) / len(kept)
