#!/usr/bin/python3
"""Random dictionaries for the project records, and the check of what the records saved.

  project_records_python_test.py kinds
      one line "<kind> <factory>" per record kind; the factory names the C++ loader to use
  project_records_python_test.py generate <kind> <seed> <count> <input file>
      writes {"Inputs": [...]}: dictionaries of the kind with random values, some of the wrong
      JSON kind, some keys missing, now and then a tag of no kind
  project_records_python_test.py check <kind> <input file> <output file>
      reads {"Outputs": [...]} (the saved dictionary of each input, or null when the factory made
      nothing) and prints one line per difference from what the readers and writers promise:
      the key set of the kind's table, single-precision floats, 32-bit integers, the tags, and
      text that strict JSON reads (no NaN or Infinity, no repeated keys). Exit status 1 on any.

The reader rules modelled here: a missing key, null, an array or an object reads as 0 (false,
nothing); booleans read as 1 and 0; numbers convert to integers by truncation toward zero,
saturating at the bounds; strings by their leading numeric text after white space; a float is
the nearest single-precision value, a finite value beyond its range the largest one of its sign.

A record kind is one entry of KINDS: its factory, its "Type" tag and its keys in order, each with
a field type below. A kind whose factory makes it whatever "Type" holds (a clip class) has the
tag None and lists "Type" among its keys if it has one; its "ClassType" is a Const, its lists
Effects and Actions, and "transient": True when it reads the output size.
"""
import json
import math
import random
import re
import struct
import sys

INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1
INT64_MIN, INT64_MAX = -(2**63), 2**63 - 1
UINT64_MAX = 2**64 - 1
FLOAT_MAX = struct.unpack("<f", b"\xff\xff\x7f\x7f")[0]
MAX_SET_DEPTH = 16
SPACE = " \t\n\v\f\r"


# ---- JSON values as the C++ tree holds them ----------------------------------------------------


def held(value):
    """The input as the C++ tree holds it: integers beyond 64 bits become doubles."""
    if isinstance(value, bool) or value is None or isinstance(value, (str, float)):
        return value
    if isinstance(value, int):
        return value if INT64_MIN <= value <= UINT64_MAX else float(value)
    if isinstance(value, list):
        return [held(v) for v in value]
    return {k: held(v) for k, v in value.items()}


def same(a, b):
    """Equality that keeps integers, floats and booleans apart."""
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return a == b


# ---- readers ------------------------------------------------------------------------------------


def leading_int(text):
    i = len(text) - len(text.lstrip(SPACE))
    m = re.match(r"[+-]?\d*", text[i:])
    digits = m.group(0).lstrip("+-")
    if not digits:
        return 0
    return max(INT64_MIN, min(INT64_MAX, int(m.group(0))))


def leading_double(text):
    i = len(text) - len(text.lstrip(SPACE))
    m = re.match(r"([+-]?)((?:\d+\.?\d*|\.\d+))([eE][+-]?\d+)?", text[i:])
    if not m:
        return 0.0
    sign, body, exponent = m.group(1), m.group(2), m.group(3) or ""
    try:
        value = float(body + exponent)
    except OverflowError:
        value = math.inf
    return -value if sign == "-" else value


def leading_bool(text):
    rest = text.lstrip(SPACE)
    if rest[:1] in ("+", "-"):
        rest = rest[1:]
    rest = rest.lstrip("0")
    return bool(rest) and (rest[0] in "YyTt" or rest[0] in "123456789")


def number_of(value):
    """The held number, or None for what no numeric reader takes (strings aside)."""
    value = held(value)
    if isinstance(value, bool):
        return int(value)
    if isinstance(value, (int, float)):
        return value
    return None


def saturate(value, low, high):
    if isinstance(value, float):
        if math.isnan(value):
            return 0
        if value <= low:
            return low
        if value >= high:
            return high
        return int(value)  # toward zero
    return max(low, min(high, value))


def read_int64(value, default=0):
    if isinstance(value, str):
        return leading_int(value)
    number = number_of(value)
    return default if number is None else saturate(number, INT64_MIN, INT64_MAX)


def read_int32(value, default=0):
    if isinstance(value, str):
        return saturate(leading_int(value), INT32_MIN, INT32_MAX)
    number = number_of(value)
    if number is None:
        return default
    return saturate(saturate(number, INT64_MIN, INT64_MAX), INT32_MIN, INT32_MAX)


def read_double(value):
    if isinstance(value, str):
        return leading_double(value)
    number = number_of(value)
    return 0.0 if number is None else float(number)


def single(value):
    if math.isnan(value) or math.isinf(value):
        return value
    if abs(value) > FLOAT_MAX:
        return math.copysign(FLOAT_MAX, value)
    return struct.unpack("<f", struct.pack("<f", value))[0]


def read_bool(value):
    if isinstance(value, str):
        return leading_bool(value)
    number = number_of(value)
    return bool(number) if number is not None else False


MISSING = object()


# ---- field types: how a key is made, and what its saved value must be ---------------------------


class Field:
    """Writes the key always; expect() gives the saved value (MISSING: the key is left out)."""

    def check_in(self, where, key, record, saved, depth, errors):
        """The check of the key's saved value; a field that reads other keys overrides it."""
        self.check(where, record.get(key, None), saved, depth, errors)

    def make(self, rng, depth):
        raise NotImplementedError

    def expect(self, value, depth):
        raise NotImplementedError

    def check(self, where, value, saved, depth, errors):
        want = self.expect(value, depth)
        if want is MISSING:
            errors.append(f"{where}: written as {saved!r}, want it left out")
        elif not same(want, saved):
            errors.append(f"{where}: {saved!r}, want {want!r} (read from {value!r})")


class Float(Field):
    def make(self, rng, depth):
        return rng.choice([
            lambda: round(rng.uniform(-100, 100), rng.randint(0, 9)),
            lambda: rng.uniform(-1, 1) * 10 ** rng.randint(-50, 45),
            lambda: rng.choice([0.1, 1.5, -0.0, 1e-40, 1e-46, 3.4028235e38, 3.5e38, -1e300]),
            lambda: rng.choice([16777217, 0, -3, 2**40, 2**64 + 2**13]),
        ])()

    def expect(self, value, depth):
        read = single(read_double(value))
        return 0.0 if math.isinf(read) else read  # a non-finite value is stored as 0.0

    def check(self, where, value, saved, depth, errors):
        # The text is the single-precision value's own (shortest) text: read as a double it
        # rounds back to that value.
        want = self.expect(value, depth)
        if not isinstance(saved, float) or single(saved) != want:
            errors.append(f"{where}: {saved!r}, want the single-precision {want!r} "
                          f"(read from {value!r})")


class Int(Field):
    """32-bit: read with the int reader, written with the int writer."""

    def make(self, rng, depth):
        return rng.choice([
            lambda: rng.randint(-1000, 1000),
            lambda: rng.choice([INT32_MAX, INT32_MAX + 1, INT32_MIN, INT32_MIN - 1, 2**40,
                                INT64_MIN, 2**63, UINT64_MAX, 2**64 + 5]),
            lambda: rng.choice([3.7, -3.7, 1e20, -1e20, 2147483647.9, 0.5]),
        ])()

    def expect(self, value, depth):
        return read_int32(value)

    def check(self, where, value, saved, depth, errors):
        super().check(where, value, saved, depth, errors)
        if isinstance(saved, int) and not INT32_MIN <= saved <= INT32_MAX:
            errors.append(f"{where}: {saved} does not fit 32 bits")


class Long(Int):
    """64-bit: read with the long long reader, written with the long writer."""

    def expect(self, value, depth):
        return read_int64(value)

    def check(self, where, value, saved, depth, errors):
        Field.check(self, where, value, saved, depth, errors)


class Bool(Field):
    def make(self, rng, depth):
        return rng.choice([True, False, 0, 1, 2, 0.0, 0.5, "yes", "no", "T", "0", "", "-007"])

    def expect(self, value, depth):
        return read_bool(value)


class Const(Field):
    """A tag the class writes whatever was read."""

    def __init__(self, value):
        self.value = value

    def make(self, rng, depth):
        return self.value

    def expect(self, value, depth):
        return self.value


class OptionalString(Field):
    """Written only when a string was read."""

    def make(self, rng, depth):
        return random_text(rng)

    def expect(self, value, depth):
        return value if isinstance(value, str) else MISSING


class OptionalObject(Field):
    """Written only when an object was read, as it was read."""

    def make(self, rng, depth):
        return random_object(rng, 2)

    def expect(self, value, depth):
        return held(value) if isinstance(value, dict) else MISSING


class Source(Field):
    """A resource source object (KTPSource): always written."""

    def make(self, rng, depth):
        source = {}
        for key in ("SourceId", "Path", "URL"):
            if rng.random() < 0.8:
                source[key] = random_text(rng) if key != "Path" else f"pkg/{rng.randint(0, 999)}"
            if rng.random() < 0.2:
                source[key] = random_wrong(rng, depth)
        return source

    def expect(self, value, depth):
        value = value if isinstance(value, dict) else {}
        want = {"SourceId": value.get("SourceId"), "URL": value.get("URL")}
        want = {k: v if isinstance(v, str) else "" for k, v in want.items()}
        if isinstance(value.get("Path"), str):
            want["Path"] = value["Path"]
        return want


class MixWeight(Int):
    """A clip's audio weight: 50 in place of a negative value."""

    def expect(self, value, depth):
        weight = read_int32(value)
        return 50 if weight < 0 else weight


class ClipType(Field):
    """A video clip's media type: the file's 1 and 2 stay, anything else is a video (0)."""

    def make(self, rng, depth):
        return rng.choice([0, 1, 2, 3, 7, -1, "2", " 1x", 2.9, True, 2**32 + 1])

    def expect(self, value, depth):
        stored = read_int32(value)
        return stored if stored in (1, 2) else 0


def written_float(value):
    """What pemrik_setFloat writes of a double: its single-precision value, 0.0 if not finite."""
    return 0.0 if math.isnan(value) or math.isinf(value) else single(value)


class ImageDuration(Float):
    """A video clip's "Duration": for a still image (file type 1) "TimelineOut" - "TimelineIn"
    of the values read, as read otherwise."""

    def check_in(self, where, key, record, saved, depth, errors):
        value = record.get(key, None)
        if ClipType().expect(record.get("Type", None), depth) != 1:
            self.check(where, value, saved, depth, errors)
            return
        # The times as held: a non-finite one as 0, as it is written.
        timeline_in = Float().expect(record.get("TimelineIn", None), depth)
        timeline_out = Float().expect(record.get("TimelineOut", None), depth)
        want = written_float(timeline_out - timeline_in)
        if not isinstance(saved, float) or single(saved) != want:
            errors.append(f"{where}: {saved!r}, want the image's timeline length {want!r}")


class Border(Field):
    """A picture-in-picture border: written only when an object was read. "Color" only when a
    number was read, as the signed 32-bit ARGB value of its low 32 bits; "Width" and
    "CornerRadius" floats."""

    def make(self, rng, depth):
        border = {}
        if rng.random() < 0.8:
            border["Color"] = rng.choice([-65536, 0xFF00FF00, 0x7F102030, 2**40 + 5, -1, 255,
                                          3.9, True, "-65536", None, 2**64 + 9, -2**63])
        for key in ("Width", "CornerRadius"):
            if rng.random() < 0.8:
                border[key] = Float().make(rng, depth) if rng.random() < 0.8 else \
                    random_wrong(rng, depth)
        return border

    @staticmethod
    def color(value):
        packed = read_int64(value) & 0xFFFFFFFF
        # Each byte goes through a 0..1 component and back, as the colour object holds it.
        byte = [max(0, min(255, int(((packed >> shift) & 0xFF) / 255.0 * 255.0)))
                for shift in (24, 16, 8, 0)]
        argb = byte[0] << 24 | byte[1] << 16 | byte[2] << 8 | byte[3]
        return argb - 2**32 if argb >= 2**31 else argb

    def expect(self, value, depth):
        if not isinstance(value, dict):
            return MISSING
        want = {}
        if number_of(value.get("Color")) is not None:
            want["Color"] = self.color(value["Color"])
        for key in ("Width", "CornerRadius"):
            want[key] = Float().expect(value.get(key), depth)
        return want

    def check(self, where, value, saved, depth, errors):
        want = self.expect(value, depth)
        if want is MISSING or not isinstance(saved, dict) or saved.keys() != want.keys():
            errors.append(f"{where}: {saved!r}, want {want!r} (read from {value!r})")
            return
        if "Color" in want and not same(saved["Color"], want["Color"]):
            errors.append(f"{where}.Color: {saved['Color']!r}, want {want['Color']!r}")
        for key in ("Width", "CornerRadius"):
            Float().check(f"{where}.{key}", value.get(key), saved[key], depth, errors)


class Records(Field):
    """A list of records loaded by a factory: objects of a known tag as their kind, of another
    tag kept as read; elements that are no objects are skipped. Always written. The elements are
    read `step` sets deeper than their holder: 1 in a set, 0 in a clip."""

    def __init__(self, factory, step):
        self.factory = factory
        self.step = step

    def make(self, rng, depth):
        items = []
        for _ in range(rng.randint(0, 4 if depth < 3 else 1)):
            roll = rng.random()
            if roll < 0.75:
                items.append(make_record(rng, rng.choice(FACTORY_KINDS[self.factory]), depth + 1))
            elif roll < 0.9:
                tag = rng.choice(["sparkle", "", 7, None])
                items.append({"Type": tag, "Keep": random_object(rng, 2)})
            else:
                items.append(random_wrong(rng, depth))
        return items

    def expect(self, value, depth):
        return MISSING  # checked element by element

    def check(self, where, value, saved, depth, errors):
        if not isinstance(saved, list):
            errors.append(f"{where}: {saved!r} is no array")
            return
        kept = []
        for item in value if isinstance(value, list) else []:
            if not isinstance(item, dict):
                continue
            kind = kind_of(self.factory, item)
            if kind is None:
                kept.append((None, item))
            elif not (kind == "action_set" and depth + self.step > MAX_SET_DEPTH):
                kept.append((kind, item))
        if len(kept) != len(saved):
            errors.append(f"{where}: {len(saved)} elements, want {len(kept)}")
            return
        for index, ((kind, item), out) in enumerate(zip(kept, saved)):
            at = f"{where}[{index}]"
            if kind is None:
                if not same(held(item), out):
                    errors.append(f"{at}: raw element {out!r}, want it as read {item!r}")
            else:
                check_record(at, kind, item, out, depth + self.step, errors)


class Actions(Records):
    """A clip's "Actions"."""

    def __init__(self):
        super().__init__("action", 0)


class Effects(Records):
    """A clip's "Effects"."""

    def __init__(self):
        super().__init__("effect", 0)


# ---- the record kinds ---------------------------------------------------------------------------

ACTION_COMMON = [
    ("TimelineIn", Float()), ("TimelineOut", Float()), ("TimelineInOffset", Float()),
    ("Scope", Int()), ("PartParam", OptionalObject()), ("FillBefore", Int()),
    ("FillAfter", Int()), ("RepeatCount", Int()), ("RepeatMode", Int()),
    ("InterpolatorType", Int()), ("AnimationConfig", OptionalString()),
    ("SourceId", OptionalString()),
]
ROTATE = [("From", Float()), ("Clockwise", Bool()), ("CenterCoordinateSys", Int()),
          ("CenterX", Float()), ("CenterY", Float())]
TRANSITION_TAGS = {"shuffer": 0, "translate": 1, "circle": 2, "star": 3, "fade": 4, "custom": 5}


def transition(name, own=()):
    return {"factory": "effect", "Type": "transition",
            "keys": [("TransitionType", Const(TRANSITION_TAGS[name])),
                     ("OverlapDuration", Float()), *own]}


def action(tag, own):
    return {"factory": "action", "Type": tag, "keys": ACTION_COMMON + own, "transient": True}


KINDS = {
    "audio_effect": {"factory": "effect", "Type": "audio_effect",
                     "keys": [("EffectType", Int()), ("EffectParam", Int())]},
    "audio_fade": {"factory": "effect", "Type": "audio_fade",
                   "keys": [("FadeIn", Bool()), ("ShapeType", Int()), ("Duration", Float())]},
    "blur_background": {"factory": "effect", "Type": "blur_background",
                        "keys": [("In", Float()), ("Out", Float()), ("BlurRadius", Float())]},
    "running_display_mode": {"factory": "effect", "Type": "running_display_mode",
                             "keys": [("In", Float()), ("Out", Float()), ("Mode", Int())]},
    "transition_shuffer": transition("shuffer", [("Orientation", Long()), ("LineWidth", Float())]),
    "transition_translate": transition("translate", [("Direction", Long())]),
    "transition_circle": transition("circle"),
    "transition_star": transition("star"),
    "transition_fade": transition("fade"),
    "transition_custom": transition("custom", [("CustomSource", Source()),
                                               ("ParamString", OptionalString())]),
    "alpha": action("alpha", [("From", Float()), ("To", Float())]),
    "scale": action("scale", [("From", Float()), ("To", Float()), ("ScaleAnchorEnable", Bool()),
                              ("AnchorBaseScale", Float()), ("AnchorX", Float()),
                              ("AnchorY", Float())]),
    "translate": action("translate", [("FromX", Float()), ("FromY", Float()), ("ToX", Float()),
                                      ("ToY", Float()), ("TranslateType", Int())]),
    "rotate_to": action("rotate_to", ROTATE + [("To", Float())]),
    "rotate_by": action("rotate_by", ROTATE + [("Rotate", Float())]),
    "rotate_repeat": action("rotate_repeat", ROTATE + [("DurationPerCircle", Float()),
                                                       ("Repeat", Bool())]),
    "wipe": action("wipe", [("Direction", Int()), ("WipeMode", Int())]),
    "custom": action("custom", [("FragmentShader", OptionalString()),
                                ("Uniforms", OptionalObject()),
                                ("VertexShader", OptionalString())]),
    "action_set": action("action_set", [("Mode", Int()), ("ActionList", Records("action", 1))]),
    # A clip's two lists, read as a clip reads them.
    "clip_lists": {"factory": "lists", "Type": None, "transient": True,
                   "keys": [("Effects", Effects()), ("Actions", Actions())]},
}


def video_clip(tag, own):
    """A main or picture-in-picture clip: the shared keys, then the kind's own."""
    colours = [(k + "Value", Float()) for k in
               ("Brightness", "Contrast", "Vignette", "Saturation", "Sharpness")]
    keys = [("ClassType", Const(tag)), ("Type", ClipType()), ("Source", Source()),
            ("In", Float()), ("Out", Float()), ("Duration", ImageDuration()),
            ("TimelineIn", Float()), ("TimelineOut", Float()), ("Width", Int()),
            ("Height", Int()), ("Rotation", Int()), *colours, ("HorizontalFlip", Bool()),
            ("MixWeight", MixWeight()), ("DenoiseWeight", Int()), ("NodeKey", OptionalString()),
            ("Effects", Effects()), ("Actions", Actions()), *own]
    return {"factory": tag + "_clip", "Type": None, "transient": True, "keys": keys}


KINDS["main_clip"] = video_clip("main", [("DisplayMode", Int())])
KINDS["pip_clip"] = video_clip("pip", [
    ("Scale", Float()), ("Alpha", Float()), ("X", Float()), ("Y", Float()),
    ("OutputRotation", Float()), ("Border", Border())])
KINDS["audio_clip"] = {
    "factory": "audio_clip", "Type": None,
    "keys": [("Type", Int()), ("Source", Source()), ("In", Float()), ("Out", Float()),
             ("Duration", Float()), ("TimelineIn", Float()), ("TimelineOut", Float()),
             ("MixWeight", Int()), ("DenoiseWeight", Int()), ("Effects", Effects())]}

# Keys a loader reads and never writes.
TRANSIENT = ["OutputWidth", "OutputHeight"]
FACTORY_KINDS = {}
for _name, _kind in KINDS.items():
    FACTORY_KINDS.setdefault(_kind["factory"], []).append(_name)


def kind_of(factory, record):
    """The kind the factory makes of the object, or None when it makes nothing."""
    untagged = [n for n in FACTORY_KINDS.get(factory, []) if KINDS[n]["Type"] is None]
    if untagged:
        return untagged[0]
    tag = record.get("Type")
    if not isinstance(tag, str):
        return None
    if factory == "effect" and tag == "transition":
        number = read_int32(record.get("TransitionType"), -1)
        names = {n: k for k, n in TRANSITION_TAGS.items()}
        return "transition_" + names[number] if number in names else None
    for name in FACTORY_KINDS.get(factory, []):
        if KINDS[name]["Type"] == tag and not name.startswith("transition_"):
            return name
    return None


# ---- random values ------------------------------------------------------------------------------


def random_text(rng):
    return rng.choice([
        "", "plain", "é \u00fc 漢字", "😀", "line\nbreak \"quoted\" back\\slash", "\u0001",
        " \t-12.5e3xyz", "0x1A", "+007", "1e999", "-1e999", "nan", "inf", ".5", "5.", "e5",
        "-", "TRUE", "yes", "  42", "12.7", "99999999999999999999", "-2147483649",
    ]) + ("" if rng.random() < 0.7 else str(rng.randint(0, 99)))


def random_object(rng, depth):
    result = {}
    for i in range(rng.randint(0, 3)):
        result[f"k{i}"] = random_any(rng, depth - 1)
    return result


def random_any(rng, depth):
    choices = [None, True, rng.randint(-5, 5), 2**63 + 1, 2**70, rng.uniform(-1e6, 1e6),
               random_text(rng)]
    if depth > 0:
        choices += [[random_any(rng, depth - 1) for _ in range(rng.randint(0, 2))],
                    random_object(rng, depth)]
    return rng.choice(choices)


def random_wrong(rng, depth):
    """A value of any JSON kind, numeric text included."""
    return rng.choice([None, [], [1, 2.5], {}, {"a": 1}, True, False, random_text(rng),
                       Float().make(rng, depth), Int().make(rng, depth)])


def make_record(rng, kind, depth=1):
    entry = KINDS[kind]
    record = {} if entry["Type"] is None else {"Type": entry["Type"]}
    for key, field in entry["keys"]:
        roll = rng.random()
        if roll < 0.1 and not isinstance(field, Const):
            continue
        if roll < 0.4 and not isinstance(field, Const):
            record[key] = random_wrong(rng, depth)
        else:
            record[key] = field.make(rng, depth)
    if entry.get("transient") and rng.random() < 0.2:
        for key in TRANSIENT:
            record[key] = rng.choice([1080, 1920.5, "720", None])
    if rng.random() < 0.1:
        record["Unlisted"] = random_any(rng, 1)  # read by nobody, never written
    tags = [k for k, f in entry["keys"] if isinstance(f, Const)]
    if entry["Type"] is not None and rng.random() < 0.05:
        record["Type"] = rng.choice([None, 3, "Alpha", "rotate", "", entry["Type"] + " "])
    elif tags and rng.random() < 0.15:
        record[tags[0]] = rng.choice([None, "4", 4.9, True, -1, 6, 9, "x", [3]])
    return record


def deep_set(rng, levels):
    """A chain of sets `levels` deep, an alpha at the bottom."""
    record = make_record(rng, "alpha")
    for _ in range(levels):
        outer = make_record(rng, "action_set")
        outer["Type"] = "action_set"
        outer["ActionList"] = [record, make_record(rng, "rotate_by")]
        record = outer
    return record


# ---- checking -----------------------------------------------------------------------------------


def check_record(where, kind, record, saved, depth, errors):
    entry = KINDS[kind]
    if not isinstance(saved, dict):
        errors.append(f"{where}: {saved!r} is no object, want a {kind}")
        return
    fields = dict(entry["keys"])
    want_keys = {k for k, f in entry["keys"]
                 if f.expect(record.get(k, None), depth) is not MISSING or isinstance(f, Records)}
    if entry["Type"] is not None:
        want_keys.add("Type")
    if entry["Type"] is not None and saved.get("Type") != entry["Type"]:
        errors.append(f"{where}: \"Type\" {saved.get('Type')!r}, want {entry['Type']!r}")
    if set(saved) != want_keys:
        errors.append(f"{where}: keys {sorted(saved)}, want {sorted(want_keys)}")
    for key in saved:
        if key in fields:
            fields[key].check_in(f"{where}.{key}", key, record, saved[key], depth, errors)


def strict_load(path):
    def refuse_constant(name):
        raise ValueError(f"{name} is no JSON number")

    def no_repeats(pairs):
        keys = [k for k, _ in pairs]
        if len(keys) != len(set(keys)):
            raise ValueError(f"repeated key among {keys}")
        return dict(pairs)

    with open(path, encoding="utf-8") as f:
        return json.loads(f.read(), parse_constant=refuse_constant, object_pairs_hook=no_repeats)


def main(argv):
    if argv[1:2] == ["kinds"]:
        for name, entry in KINDS.items():
            print(name, entry["factory"])
        return 0
    if len(argv) == 6 and argv[1] == "generate":
        kind, seed, count, path = argv[2], int(argv[3]), int(argv[4]), argv[5]
        rng = random.Random(f"{kind}/{seed}")
        inputs = [make_record(rng, kind) for _ in range(count)]
        if kind == "action_set":
            inputs += [deep_set(rng, levels) for levels in (15, 16, 17, 40)]
        if kind in ("clip_lists", "main_clip", "pip_clip"):
            inputs += [{"Actions": [deep_set(rng, levels)]} for levels in (16, 17)]
        with open(path, "w", encoding="utf-8") as f:
            json.dump({"Inputs": inputs}, f, ensure_ascii=rng.random() < 0.5)
        return 0
    if len(argv) == 5 and argv[1] == "check":
        kind, in_path, out_path = argv[2], argv[3], argv[4]
        inputs = strict_load(in_path)["Inputs"]
        try:
            outputs = strict_load(out_path)["Outputs"]
        except ValueError as error:
            print(f"output is not strict JSON: {error}")
            return 1
        errors = []
        if len(outputs) != len(inputs):
            errors.append(f"{len(outputs)} outputs for {len(inputs)} inputs")
        factory = KINDS[kind]["factory"]
        for index, (record, saved) in enumerate(zip(inputs, outputs)):
            made = kind_of(factory, record)
            if made is None:
                if saved is not None:
                    errors.append(f"#{index}: made {saved!r} of {record!r}, want nothing")
            else:
                check_record(f"#{index}", made, record, saved, 1, errors)
        for line in errors[:40]:
            print(line)
        if len(errors) > 40:
            print(f"... {len(errors) - 40} more")
        print(f"{kind}: {len(inputs)} records, {len(errors)} differences")
        return 1 if errors else 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
