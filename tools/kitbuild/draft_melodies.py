#!/usr/bin/env python3
"""Drafts the kit's vocal melodies into the notation (kit/music/vocal/*.txt).

The notation files are the source of the kit; this drafter only wrote their
first version, from a few rhythms per phrase shape and the templates'
chords, with the rules of the style: the yonanuki minor scale (A B C E F)
in the A, S and E lines, the major pentatonic of C (C D E G A) in the
build-up, chord tones on strong beats, steps and thirds, a kobushi turn on
the second-to-last mora and a long last mora on beat 1 of the last bar.
Edit the generated files by hand freely; run this again only to start over:

    tools/kitbuild/draft_melodies.py kit/music
    tools/kitbuild/draft_melodies.py kit/music --major n_haru
"""
import os
import sys

NOTE_CLASS = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}
NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
CHORDS = {"Am": [9, 0, 4], "Dm": [2, 5, 9], "E7": [4, 8, 11, 2], "F": [5, 9, 0],
          "C": [0, 4, 7], "G7": [7, 11, 2, 5], "Am7": [9, 0, 4, 7], "Dm7": [2, 5, 9, 0],
          "Fmaj7": [5, 9, 0, 4]}
PARTS = ["A1", "A2", "A3", "A4", "B1", "B2", "B3", "B4", "S1", "S2", "E1", "E2"]

# Written pitches: the voice sings them two octaves lower (C#3..C4 here).
MINOR = [76, 77, 81, 83, 84]        # E5 F5 A5 B5 C6
MINOR_LOW = [74, 76, 77, 81, 83]    # with D5 for the quiet A lines
MAJOR = [74, 76, 77, 79, 81, 84]    # D5 E5 G5 A5 C6, with F5 over Dm, F and G7

REGISTER = {"A": MINOR_LOW, "B": MAJOR, "S": MINOR, "E": MINOR}
# (first pitch, highest point, last pitch) per part and variant.
CONTOUR = {
    "A1": [(76, 81, 76), (81, 83, 81)], "A2": [(77, 81, 81), (76, 83, 76)],
    "A3": [(81, 83, 77), (76, 81, 81)], "A4": [(83, 83, 81), (77, 81, 76)],
    "B1": [(76, 81, 84), (79, 84, 79)], "B2": [(81, 84, 76), (84, 84, 84)],
    "B3": [(76, 84, 84), (79, 84, 76)], "B4": [(81, 84, 83), (79, 81, 76)],
    "S1": [(81, 84, 84), (84, 84, 81)], "S2": [(84, 84, 81), (83, 84, 81)],
    "E1": [(84, 84, 76), (81, 83, 81)], "E2": [(83, 84, 81), (77, 83, 81)],
}
DRUM_RULE = {"A": 4, "B": 1, "S": 1, "E": 1}

# Morae as (start beat, length in beats) from bar 1; the second-to-last is
# sung as a turn. Negative starts are a pickup.
RHYTHMS_2 = {
    "4/3": [[(0.5, .5), (1, .5), (1.5, .5), (2, .5), (2.5, .5), (3, 1), (4, 3)],
            [(-1, .5), (-.5, .5), (0, 1.5), (1.5, .5), (2, 1), (3, 1), (4, 3)]],
    "3/4": [[(0, .5), (.5, .5), (1, 1), (2, .5), (2.5, .5), (3, 1), (4, 3)],
            [(-.5, .5), (0, 1), (1, 1), (2, .5), (2.5, .5), (3, 1), (4, 3)]],
    "4/4": [[(0, .5), (.5, .5), (1, .5), (1.5, .5), (2, .5), (2.5, .5), (3, 1), (4, 3)],
            [(-1, .5), (-.5, .5), (0, 1), (1, 1), (2, .5), (2.5, .5), (3, 1), (4, 3)]],
    "5": [[(0, 1), (1, 1), (2, 1), (3, 1), (4, 3)],
          [(-.5, .5), (0, 1.5), (1.5, 1.5), (3, 1), (4, 3)]],
}
# The build-up pushes across the beat; the sabi and the ending lines hold
# their first notes longer.
RHYTHMS_2_BY_GROUP = {
    "B": {
        "4/3": [[(0, .5), (.5, 1), (1.5, .5), (2, .5), (2.5, .5), (3, 1), (4, 3)],
                [(-.5, .5), (0, .5), (.5, 1), (1.5, .5), (2, 1), (3, 1), (4, 3)]],
        "3/4": [[(0, .5), (.5, 1), (1.5, .5), (2, .5), (2.5, .5), (3, 1), (4, 3)],
                [(-1, .5), (-.5, 1), (.5, 1.5), (2, .5), (2.5, .5), (3, 1), (4, 3)]],
        "4/4": [[(0, .5), (.5, .5), (1, .5), (1.5, .5), (2, .5), (2.5, .5), (3, 1), (4, 3)],
                [(-.5, .5), (0, .5), (.5, .5), (1, 1), (2, .5), (2.5, .5), (3, 1), (4, 3)]],
        "5": [[(0, .5), (.5, 1.5), (2, 1), (3, 1), (4, 3)],
              [(-1, .5), (-.5, 1.5), (1, 2), (3, 1), (4, 3)]],
    },
    "S": {
        "4/3": [[(0, 1), (1, .5), (1.5, .5), (2, .5), (2.5, .5), (3, 1), (4, 3)],
                [(-1, 1), (0, 1.5), (1.5, .5), (2, .5), (2.5, .5), (3, 1), (4, 3)]],
        "3/4": [[(0, 1.5), (1.5, .5), (2, .5), (2.5, .25), (2.75, .25), (3, 1), (4, 3)],
                [(-1, .5), (-.5, .5), (0, 2), (2, .5), (2.5, .5), (3, 1), (4, 3)]],
        "4/4": [[(0, 1), (1, .5), (1.5, .5), (2, .25), (2.25, .25), (2.5, .5), (3, 1), (4, 3)],
                [(-1, 1), (0, 1), (1, .5), (1.5, .5), (2, .5), (2.5, .5), (3, 1), (4, 3)]],
        "5": [[(0, 2), (2, .5), (2.5, .5), (3, 1), (4, 3)],
              [(-1, 1), (0, 2), (2, 1), (3, 1), (4, 3)]],
    },
}
RHYTHMS_2_BY_GROUP["E"] = RHYTHMS_2_BY_GROUP["S"]

RHYTHMS_4 = {
    "4/3": [[(0, 1), (1, 1), (2, 1), (3, 2), (6, 2), (8, 4), (12, 3)],
            [(0, .5), (.5, .5), (1, 2), (3, 1), (4, 2), (8, 4), (12, 3)]],
    "3/4": [[(0, 1), (1, 1), (2, 2), (4, 1), (5, 3), (8, 4), (12, 3)],
            [(0, 2), (2, 1), (3, 1), (4, 1), (5, 3), (8, 4), (12, 3)]],
    "4/4": [[(0, 1), (1, 1), (2, 1), (3, 1), (4, 1), (5, 3), (8, 4), (12, 3)],
            [(0, .5), (.5, .5), (1, 1), (2, 2), (4, 2), (6, 2), (8, 4), (12, 3)]],
    "5": [[(0, 2), (2, 2), (4, 4), (8, 4), (12, 3)],
          [(0, 1), (1, 3), (4, 4), (8, 4), (12, 3)]],
}
SHAPE_TAG = {"4/3": "43", "3/4": "34", "4/4": "44", "5": "5"}


def name(key):
    return NAMES[key % 12] + str(key // 12 - 1)


def fmt(beats):
    text = ("%g" % beats)
    return text[1:] if text.startswith("0.") else text


def read_templates(root):
    plans = {}
    folder = os.path.join(root, "template")
    for file in sorted(os.listdir(folder)):
        if not file.endswith(".txt"):
            continue
        parts = {}
        for line in open(os.path.join(folder, file)):
            tokens = line.split()
            if len(line.strip()) <= 1 or line.startswith("#") or not tokens:
                continue
            parts[tokens[0].upper()] = tokens[1:]
        plans[file[:-4]] = parts
    return plans


def shared_tones(plans, part, bar):
    """Pitch classes common to this bar's chord in every template."""
    common = None
    for parts in plans.values():
        if part in parts and bar < len(parts[part]):
            tones = set(CHORDS[parts[part][bar]])
            common = tones if common is None else common & tones
    return common or set()


def nearest(options, target, previous=None, max_leap=5):
    candidates = sorted(options, key=lambda k: (abs(k - target), k))
    if previous is not None:
        close = [k for k in candidates if abs(k - previous) <= max_leap]
        if close:
            return close[0]
    return candidates[0]


def compose(plans, part, shape, variant, bars):
    register = REGISTER[part[0]]
    rhythms = (RHYTHMS_2_BY_GROUP.get(part[0], RHYTHMS_2) if bars == 2 else RHYTHMS_4)[shape]
    rhythm = rhythms[variant]
    if part == "A1" and rhythm[0][0] < 0:
        # A1 opens the verse body, where a bar before the body is dropped.
        rhythm = rhythms[0]
    first, peak, last = CONTOUR[part][variant]
    count = len(rhythm)
    pitches = []
    previous = None
    for i, (start, length) in enumerate(rhythm):
        strong = start >= 0 and start % 2 == 0
        bar = int(start // 4) if start >= 0 else 0
        options = register
        if strong:
            tones = shared_tones(plans, part, bar)
            chordal = [k for k in register if k % 12 in tones]
            options = chordal or register
        if i == count - 1:
            target = last
            options = [k for k in options if k == last] or options
        elif i == count - 2:
            # The turn starts a step above (or below, at the top) the last note.
            above = [k for k in register if k > last]
            target = above[0] if above else last - 2
        else:
            middle = (count - 2) / 2
            share = i / middle if i <= middle else (count - 2 - i) / max(1, count - 2 - middle)
            target = first + (peak - first) * min(1, share) if i <= middle else peak + (last - peak) * (1 - share)
        pitch = nearest(options, target, previous)
        # No pitch three times running: step to the next nearest choice.
        if len(pitches) >= 2 and pitches[-1] == pitches[-2] == pitch and i < count - 1:
            others = [k for k in options if k != pitch] or [k for k in register if k != pitch]
            pitch = nearest(others, target, previous)
        pitches.append(pitch)
        previous = pitch
    return rhythm, pitches


def neighbour(register, pitch, direction):
    ordered = sorted(register)
    if pitch in ordered:
        index = ordered.index(pitch) + direction
        if 0 <= index < len(ordered):
            return ordered[index]
    return pitch - 2 * direction


def notation(part, shape, variant, bars, rhythm, pitches):
    register = REGISTER[part[0]]
    pickup = -rhythm[0][0] if rhythm[0][0] < 0 else 0
    tokens = []
    grouping = []
    cursor = -pickup
    for i, ((start, length), pitch) in enumerate(zip(rhythm, pitches)):
        if start > cursor:
            tokens.append("r:" + fmt(start - cursor))
            cursor = start
        if cursor >= 0 and cursor % 4 == 0 and tokens and tokens[-1] != "|":
            tokens.append("|")
        if i == len(rhythm) - 2:
            # Kobushi: up a step and back, or a fall and back on short notes.
            # The turn varies with the line, so that cadences do not all sound alike.
            kind = (PARTS.index(part) + variant + len(grouping)) % 3
            upper = neighbour(register, pitch, 1) if pitch < max(register) else neighbour(register, pitch, -1)
            lower = neighbour(register, pitch, -1) if pitch > min(register) else upper
            if length >= 2 and kind == 0:
                turn = [(pitch, length / 4), (upper, length / 4), (pitch, length / 2)]
            elif length >= 2 and kind == 1:
                turn = [(pitch, length / 2), (lower, length / 4), (pitch, length / 4)]
            elif length >= 2:
                turn = [(pitch, length / 4), (upper, length / 4), (pitch, length / 4), (lower, length / 4)]
            elif kind == 1:
                turn = [(pitch, length / 2), (upper, length / 2)]
            else:
                turn = [(pitch, length / 2), (lower, length / 2)]
            for j, (p, l) in enumerate(turn):
                if cursor >= 0 and cursor % 4 == 0 and tokens and tokens[-1] != "|":
                    tokens.append("|")
                tokens.append(("*" if j == 0 else "") + name(p) + ":" + fmt(l))
                cursor += l
            grouping.append(str(len(turn)))
        else:
            tokens.append("*" + name(pitch) + ":" + fmt(length))
            cursor += length
            grouping.append("1")
    tag = SHAPE_TAG[shape] + "ab"[variant]
    head = "vocal m_%s_%s bars=%d shape=%s drum=%d group=(%s)" % (
        part, tag, bars, shape, 3 if bars == 4 else (2 if part == "B4" else DRUM_RULE[part[0]]),
        ",".join(grouping))
    if pickup:
        head += " pickup=" + fmt(pickup)
    return head + "\ntrack 1 ch=0 vel=96\n" + " ".join(tokens) + "\nend\n"


def main_major(root, template):
    """The melodies of a major-mode template's genre ("n_..."), written for
    its chords alone in the major pentatonic of C, with no pickups: two per
    part and shape, the second for the second verse."""
    global REGISTER, CONTOUR, RHYTHMS_2
    plans = {template: read_templates(root)[template]}
    genre = template.split("_")[0]
    REGISTER = {"A": [74, 76, 79, 81], "B": [74, 76, 79, 81, 84], "S": [76, 79, 81, 84],
                "E": [76, 79, 81, 84]}
    CONTOUR = {
        "A1": [(76, 79, 76), (79, 81, 79)], "A2": [(79, 81, 76), (76, 81, 79)],
        "A3": [(81, 81, 74), (76, 81, 81)], "A4": [(79, 81, 76), (74, 79, 76)],
        "B1": [(76, 81, 84), (79, 84, 79)], "B2": [(81, 84, 81), (84, 84, 76)],
        "B3": [(76, 84, 84), (79, 84, 76)], "B4": [(81, 84, 79), (79, 81, 74)],
        "S1": [(84, 84, 81), (79, 84, 84)], "S2": [(84, 84, 84), (81, 84, 84)],
        "E1": [(84, 84, 79), (81, 84, 81)], "E2": [(81, 84, 84), (79, 84, 84)],
    }
    # The first rhythm of each shape starts on or after beat 1; both verses use it.
    RHYTHMS_2 = {shape: [r[0], r[0]] for shape, r in RHYTHMS_2.items()}
    for group in ("B", "S", "E"):
        RHYTHMS_2_BY_GROUP.setdefault(group, {})
        RHYTHMS_2_BY_GROUP[group] = {shape: [r[0], r[0]] for shape, r in RHYTHMS_2_BY_GROUP[group].items()}
    out = ["# Vocal melodies of the major-mode template %s, two for each phrase shape" % template,
           "# and part, in the major pentatonic (C D E G A). Written two octaves above",
           "# the sung pitch; '*' starts a mora.", ""]
    drums = {("A1", 0): 4, ("A1", 1): 5, ("A2", 0): 4, ("A2", 1): 5, ("A3", 0): 4, ("A3", 1): 5}
    for part in PARTS:
        if part not in plans[template]:
            continue
        bars = len(plans[template][part])
        for shape in ("4/3", "3/4", "4/4", "5"):
            for variant in (0, 1):
                rhythm, pitches = compose(plans, part, shape, variant, bars)
                text = notation(part, shape, variant, bars, rhythm, pitches)
                text = text.replace("vocal m_", "vocal %s_" % genre, 1)
                rule = {"A4": 6, "B4": 2, "S1": 8 + variant, "S2": 3, "E2": 3}.get(
                    part, drums.get((part, variant), 1 if variant == 0 else 7))
                head, rest = text.split("\n", 1)
                words = [("drum=%d" % rule if w.startswith("drum=") else w) for w in head.split()]
                out.append(" ".join(words) + "\n" + rest)
    with open(os.path.join(root, "vocal", "lines_%s.txt" % template), "w") as f:
        f.write("\n".join(out))


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "kit/music"
    if len(sys.argv) > 3 and sys.argv[2] == "--major":
        main_major(root, sys.argv[3])
        return
    plans = read_templates(root)
    for group in "ABSE":
        out = ["# Vocal melodies of the %s lines, two for each phrase shape and part." % group,
               "# Written two octaves above the sung pitch; '*' starts a mora.", ""]
        for part in [p for p in PARTS if p[0] == group]:
            bars = 4 if part in ("S2", "E2") else 2
            for shape in ("4/3", "3/4", "4/4", "5"):
                for variant in (0, 1):
                    rhythm, pitches = compose(plans, part, shape, variant, bars)
                    out.append(notation(part, shape, variant, bars, rhythm, pitches))
        with open(os.path.join(root, "vocal", "lines_%s.txt" % group), "w") as f:
            f.write("\n".join(out))


if __name__ == "__main__":
    main()
