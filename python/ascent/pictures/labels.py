"""Where a picture's label goes so that it hides no curve: boxes in the
picture's pixels (y down), tried nearest first around the point they name,
as the pages do in their script."""

from dataclasses import dataclass
from typing import Optional, Sequence

Point = tuple[float, float]
Curve = Sequence[Point]


@dataclass(frozen=True)
class Box:
    x0: float
    y0: float
    x1: float
    y1: float

    def overlaps(self, other: "Box") -> bool:
        return (self.x0 < other.x1 and other.x0 < self.x1
                and self.y0 < other.y1 and other.y0 < self.y1)

    def inside(self, other: "Box") -> bool:
        return (self.x0 >= other.x0 and self.x1 <= other.x1
                and self.y0 >= other.y0 and self.y1 <= other.y1)


def segment_meets(a: Point, b: Point, box: Box) -> bool:
    (ax, ay), (bx, by) = a, b
    if (max(ax, bx) < box.x0 or min(ax, bx) > box.x1
            or max(ay, by) < box.y0 or min(ay, by) > box.y1):
        return False
    for x, y in (a, b):
        if box.x0 <= x <= box.x1 and box.y0 <= y <= box.y1:
            return True
    # Corners on both sides of the segment's line: it crosses the box.
    sides = [(bx - ax) * (y - ay) - (by - ay) * (x - ax)
             for x in (box.x0, box.x1) for y in (box.y0, box.y1)]
    return min(sides) < 0 < max(sides)


def hides(curves: Sequence[Curve], box: Box) -> bool:
    for curve in curves:
        if len(curve) == 1 and segment_meets(curve[0], curve[0], box):
            return True
        for a, b in zip(curve, curve[1:]):
            if segment_meets(a, b, box):
                return True
    return False


def around(x: float, y: float, w: float, h: float) -> list[Box]:
    """Boxes of w x h near (x, y), nearest first; right and below first."""
    out = []
    for r in (8, 18, 32, 56, 90):
        for sx, sy in ((1, 1), (1, -1), (-1, 1), (-1, -1), (0, 1), (0, -1)):
            x0 = x + r if sx > 0 else x - r - w if sx < 0 else x - w / 2
            y0 = y + r * 0.5 if sy > 0 else y - r * 0.5 - h
            out.append(Box(x0, y0, x0 + w, y0 + h))
    return out


def free_box(candidates: Sequence[Box], within: Box, taken: Sequence[Box],
             curves: Sequence[Curve]) -> Optional[Box]:
    """The first candidate inside within that overlaps no box taken and
    hides no curve, or None."""
    for box in candidates:
        if (box.inside(within) and not any(box.overlaps(t) for t in taken)
                and not hides(curves, box)):
            return box
    return None
