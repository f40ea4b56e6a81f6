#!/usr/bin/env python3
"""Builds the aligner's evaluation corpus: recordings with known line times.

Synthetic speech comes from voices other than the aligner's own (flite voices and festival's
diphone voice for English, espeak-ng Mandarin variants changed in pitch, tempo, band and
reverberation through sox). Human speech comes from recordings of real people with known
text (the `human_*` cases): the shared clips folder (SPEECH_DIR, default /work/shared/speech,
read from its clips.tsv) and Debian's pocketsphinx-testdata. Both are laid out with pauses
of many lengths, noise, music-like beds, lines that are never spoken and speech that no
line names.

    make_corpus.py OUT_DIR [--cases a,b,...] [--seed N] [--jobs N]

Each case CASE gets OUT_DIR/CASE.wav (16 kHz mono), OUT_DIR/CASE.txt (the transcript, in
the case's encoding) and OUT_DIR/CASE.json (truth: per line start/end in ms, or not spoken).
"""

import argparse
import array
import concurrent.futures
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import wave

RATE = 16000

# ---------------------------------------------------------------- sentences

EN_SUBJECTS = ["The old farmer", "My sister", "A young engineer", "The committee", "Our neighbour",
               "The new teacher", "Every student", "The small company", "A famous painter", "The captain",
               "Nobody in the village", "The doctor", "His brother", "The museum guide", "A tired traveller",
               "The city council", "Her grandmother", "The research team", "Most people", "The driver"]
EN_VERBS = ["carried", "painted", "discovered", "repaired", "ordered", "described", "borrowed", "delivered",
            "remembered", "collected", "measured", "explained", "protected", "prepared", "returned", "opened"]
EN_OBJECTS = ["a heavy wooden box", "the broken window", "seven fresh apples", "an unusual letter",
              "the quarterly report", "a pair of leather boots", "the map of the harbour", "a silver bicycle",
              "the kitchen table", "a basket of green peppers", "the strange machine", "our summer plans",
              "the quiet garden", "a bottle of cold water", "the museum tickets", "a long wool scarf"]
EN_TAILS = ["before the storm arrived", "on a cold Monday morning", "without saying a word", "after lunch",
            "near the railway station", "for the third time this week", "while everyone was sleeping",
            "in the middle of the night", "just before the meeting", "with great care", "at the end of May",
            "because nobody else would", "during the long holiday", "in front of the library"]
EN_SHORT = ["Yes.", "No way.", "Thank you.", "Really?", "Good morning.", "Stop!", "Of course.", "Come here.",
            "Not yet.", "Hello.", "Exactly.", "Me too.", "Why not?", "All right.", "Wait.", "Sure."]

ZH_SUBJECTS = ["我的老师", "这位医生", "我们公司", "那个孩子", "他的妈妈", "村里的农民", "年轻的工程师", "图书馆的管理员",
               "我的邻居", "这家饭店", "小王", "大家", "研究小组", "市政府", "那位画家", "我的朋友"]
ZH_VERBS = ["昨天买了", "正在准备", "仔细检查了", "已经完成了", "打算修理", "认真讨论了", "终于找到了", "马上送来了",
            "重新安排了", "突然想起了", "小心地打开了", "慢慢地整理了"]
ZH_OBJECTS = ["一本很厚的书", "明天的会议", "那台旧电脑", "新鲜的水果", "今年的计划", "一封重要的信", "厨房的窗户",
              "全部的材料", "一辆红色的自行车", "周末的旅行", "学校的图书馆", "他们的房子", "一杯热茶", "春天的花园"]
ZH_TAILS = ["在下雨之前", "为了大家的安全", "在火车站附近", "用了整整一个下午", "在大家睡觉的时候", "又一次",
            "在会议开始以前", "非常高兴", "没有说一句话", "在春节的时候"]
ZH_SHORT = ["好的。", "谢谢。", "不行。", "真的吗？", "没问题。", "再见。", "对。", "等一下。", "早上好。", "当然。",
            "走吧。", "是的。"]
ZH_MIXED = ["我们明天用{w}开会。", "这个{w}真的很好用。", "请把{w}发给我。", "他在{w}工作了三年。",
            "你看过{w}的新闻吗？", "下午三点在{w}见面。", "这是我的{w}账号。"]
EN_WORDS_IN_ZH = ["Zoom", "iPhone", "Google", "email", "Microsoft", "Facebook", "PowerPoint", "Excel", "Wi-Fi"]


def english_line(rng, short=False):
    if short:
        return rng.choice(EN_SHORT)
    parts = [rng.choice(EN_SUBJECTS), rng.choice(EN_VERBS), rng.choice(EN_OBJECTS)]
    if rng.random() < 0.6:
        parts.append(rng.choice(EN_TAILS))
    end = rng.choice([".", ".", ".", "!", "?"])
    return " ".join(parts) + end


def mandarin_line(rng, short=False):
    if short:
        return rng.choice(ZH_SHORT)
    tail = rng.choice(ZH_TAILS) if rng.random() < 0.6 else ""
    if tail and rng.random() < 0.5:
        return rng.choice(ZH_SUBJECTS) + tail + "，" + rng.choice(ZH_VERBS) + rng.choice(ZH_OBJECTS) + "。"
    return rng.choice(ZH_SUBJECTS) + tail + rng.choice(ZH_VERBS) + rng.choice(ZH_OBJECTS) + "。"


def mixed_line(rng):
    return rng.choice(ZH_MIXED).format(w=rng.choice(EN_WORDS_IN_ZH))

# ---------------------------------------------------------------- audio helpers


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def read_wav(path):
    with wave.open(path, "rb") as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1 and w.getframerate() == RATE, path
        data = array.array("h")
        data.frombytes(w.readframes(w.getnframes()))
        return data


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(samples.tobytes())


def speech_bounds(samples, below_peak_db=40.0):
    """First and last sample of the speech in a clean clip (5 ms frames)."""
    hop = RATE // 200
    energies = []
    for i in range(0, len(samples), hop):
        chunk = samples[i:i + hop]
        energies.append(sum(x * x for x in chunk) / max(1, len(chunk)))
    peak = max(energies) if energies else 0
    if peak <= 0:
        return 0, 0
    threshold = peak * 10 ** (-below_peak_db / 10)
    loud = [i for i, e in enumerate(energies) if e >= threshold]
    return loud[0] * hop, min(len(samples), (loud[-1] + 1) * hop)


class Voice:
    """A corpus speaker: how to make a clip and how to change it afterwards."""

    def __init__(self, engine, name, pitch=50, speed=175, tempo=1.0, cents=0, telephone=False, reverb=0,
                 level_db=-3.0, slow=None):
        self.engine, self.name, self.pitch, self.speed = engine, name, pitch, speed
        self.tempo, self.cents, self.telephone, self.reverb, self.level_db = tempo, cents, telephone, reverb, level_db
        # For a recording: (text, random seed) to read it slowly, pausing between words.
        self.slow = slow


def render_clip(text, voice, workdir, tag):
    """Returns (samples, dry_length): the clip trimmed to its speech, possibly with a reverb tail."""
    raw = os.path.join(workdir, tag + "_raw.wav")
    dry = os.path.join(workdir, tag + "_dry.wav")
    if voice.engine == "clip":
        samples, length = human_clip(voice.name, voice.level_db, workdir, tag, voice.tempo)
        if voice.slow:
            samples = read_slowly(samples, voice.slow[0], random.Random(voice.slow[1]), workdir, tag)
            length = len(samples)
        return samples, length
    if voice.engine == "flite":
        run(["flite", "-voice", voice.name, "-t", text, "-o", raw])
    elif voice.engine == "festival":
        subprocess.run(["text2wave", "-eval", "(voice_%s)" % voice.name, "-o", raw], input=text.encode(),
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    else:
        run(["espeak-ng", "-v", voice.name, "-p", str(voice.pitch), "-s", str(voice.speed), "-w", raw, text])
    effects = []
    if voice.tempo != 1.0:
        effects += ["tempo", "-s", str(voice.tempo)]
    if voice.cents:
        effects += ["pitch", str(voice.cents)]
    run(["sox", raw, "-r", str(RATE), "-c", "1", "-b", "16", dry] + effects + ["rate", str(RATE)])
    samples = read_wav(dry)
    begin, end = speech_bounds(samples)
    samples = samples[begin:end]
    peak = max(1, max(abs(x) for x in samples))
    gain = 10 ** (voice.level_db / 20) * 32767 / peak
    samples = array.array("h", (int(x * gain) for x in samples))
    dry_length = len(samples)
    if voice.telephone or voice.reverb:
        write_wav(dry, samples)
        wet = os.path.join(workdir, tag + "_wet.wav")
        effects = []
        if voice.telephone:
            effects += ["sinc", "300-3400"]
        if voice.reverb:
            effects += ["pad", "0", "0.5", "reverb", str(voice.reverb)]
        run(["sox", dry, wet] + effects + ["norm", str(voice.level_db)])
        samples = read_wav(wet)
    return samples, dry_length


def high_passed(samples, cutoff=80.0):
    """The recording without what lies below the voice (handling rumble, wind, a swell of a
    few hertz that is loud but no speech): a second-order high-pass."""
    w = 2 * math.pi * cutoff / RATE
    alpha = math.sin(w) / (2 * 0.7071)
    cosw = math.cos(w)
    a0 = 1 + alpha
    b0, b1, b2 = (1 + cosw) / 2 / a0, -(1 + cosw) / a0, (1 + cosw) / 2 / a0
    a1, a2 = -2 * cosw / a0, (1 - alpha) / a0
    out, x1, x2, y1, y2 = [], 0.0, 0.0, 0.0, 0.0
    for x in samples:
        y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
        x2, x1, y2, y1 = x1, x, y1, y
        out.append(y)
    return out


def real_speech_bounds(samples):
    """Speech onset and offset of a real recording (room noise, breaths): 10 ms frames of the
    voice's band over the recording's own floor, the first and last loud run of 50 ms, widened
    while the energy stays clearly above the floor."""
    hop = RATE // 100
    voice = high_passed(samples)
    db = []
    for i in range(0, len(voice) - hop + 1, hop):
        chunk = voice[i:i + hop]
        db.append(10 * math.log10(sum(x * x for x in chunk) / hop + 1.0))
    ordered = sorted(db)
    floor = ordered[len(ordered) // 10]
    peak = ordered[min(len(ordered) - 1, len(ordered) * 99 // 100)]
    loud = floor + max(10.0, 0.3 * (peak - floor))
    soft = floor + 6.0
    runs = [i for i in range(len(db) - 4) if all(db[k] >= loud for k in range(i, i + 5))]
    if not runs:
        return 0, len(samples)
    first, last = runs[0], runs[-1] + 4
    back = 0
    while first > 0 and db[first - 1] >= soft and back < 15:
        first -= 1
        back += 1
    back = 0
    while last + 1 < len(db) and db[last + 1] >= soft and back < 25:
        last += 1
        back += 1
    return first * hop, min(len(samples), (last + 1) * hop)


def human_clip(path, level_db, workdir, tag, tempo=1.0):
    """A real recording, 16 kHz mono, cut to its speech and brought to a level; with a tempo
    other than 1 made faster or slower without changing its pitch."""
    wav = os.path.join(workdir, tag + "_human.wav")
    effects = ["tempo", "-s", str(tempo), "rate", str(RATE)] if tempo != 1.0 else []
    if path.endswith(".raw"):
        run(["sox", "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16", "-c", "1", path, "-b", "16", wav] + effects)
    else:
        run(["sox", path, "-r", str(RATE), "-c", "1", "-b", "16", wav] + effects)
    samples = read_wav(wav)
    begin, end = real_speech_bounds(samples)
    samples = samples[begin:end]
    peak = max(1, max(abs(x) for x in samples))
    gain = 10 ** (level_db / 20) * 32767 / peak
    samples = array.array("h", (max(-32768, min(32767, int(x * gain))) for x in samples))
    return samples, len(samples)


WORD_SPANS = os.environ.get("ALIGN_WORD_SPANS", "")


def word_spans(samples, text, workdir, tag):
    """(start, end) in samples of each word (a Mandarin syllable) of a clip, found by forced
    alignment (align_word_spans, built beside the aligner); None when they cannot be found."""
    if not WORD_SPANS:
        raise SystemExit("make_corpus.py: slow readers need ALIGN_WORD_SPANS (the align_word_spans program)")
    path = os.path.join(workdir, tag + "_spans.wav")
    write_wav(path, samples)
    proc = subprocess.run([WORD_SPANS, path, text], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        return None
    spans = []
    for row in proc.stdout.decode().splitlines():
        start, end, _ = row.split(" ", 2)
        spans.append((int(start) * RATE // 1000, int(end) * RATE // 1000))
    return spans


def word_groups(text, count):
    """How many of the aligned units each word of the text takes: English words one each;
    Mandarin words (spaces between them in the text) one per character, or, without spaces,
    two syllables a word."""
    if any(ord(c) > 0x2e80 for c in text):
        words = text.split()
        sizes = [sum(1 for c in w if ord(c) > 0x2e80) for w in words]
        if len(words) > 1 and sum(sizes) == count and all(sizes):
            return sizes
        return [2] * (count // 2) + [1] * (count % 2)
    return [1] * count


def read_slowly(samples, text, rng, workdir, tag):
    """The clip read word by word: pauses of 0.5-1 s put in at word boundaries found by forced
    alignment (at the quietest point between the two words), filled with the clip's own room
    tone. A clip whose words cannot be found stays as it was."""
    spans = word_spans(samples, text, workdir, tag)
    if not spans or len(spans) < 2:
        return samples
    sizes = word_groups(text, len(spans))
    boundaries, at = [], 0
    for size in sizes[:-1]:
        at += size
        boundaries.append(at)
    # Most boundaries, at most eight in a line.
    chosen = [b for b in boundaries if rng.random() < 0.75]
    rng.shuffle(chosen)
    chosen = sorted(chosen[:8])
    hop = RATE // 200
    energy = [sum(x * x for x in samples[i:i + hop]) for i in range(0, len(samples) - hop, hop)]
    quiet = sorted(range(len(energy)), key=lambda i: energy[i])[:max(4, len(energy) // 5)]
    cuts = []
    for b in chosen:
        end, start = spans[b - 1][1], spans[b][0]
        lo, hi = min(end, start) - RATE // 50, max(end, start) + RATE // 50
        frames = [i for i in range(max(0, lo // hop), min(len(energy), hi // hop + 1))]
        if frames:
            cuts.append(min(frames, key=lambda i: energy[i]) * hop + hop // 2)
    out, last = array.array("h"), 0
    for cut in sorted(set(cuts)):
        out.extend(samples[last:cut])
        pause = int(rng.uniform(0.5, 1.0) * RATE)
        while pause > 0:
            i = rng.choice(quiet) * hop
            piece = samples[i:i + min(hop, pause)]
            out.extend(piece)
            pause -= len(piece)
        last = cut
    out.extend(samples[last:])
    return out


SPEECH_DIR = os.environ.get("SPEECH_DIR", "/work/shared/speech")
TESTDATA = "/usr/share/pocketsphinx/test/data"


def human_clips():
    """(language, text, path) of every real recording with known text found on this machine."""
    clips = []
    table = os.path.join(SPEECH_DIR, "clips.tsv")
    if os.path.exists(table):
        with open(table, encoding="utf-8") as f:
            rows = f.read().splitlines()[1:]
        for row in rows:
            cols = row.split("\t")
            if len(cols) >= 3:
                text = " ".join(cols[2].split()) if cols[1] == "en" else "".join(cols[2].split())
                clips.append((cols[1], text, os.path.join(SPEECH_DIR, cols[0])))
    for folder, listing in (("librivox", "transcription"), ("cards", "cards.transcription")):
        path = os.path.join(TESTDATA, folder, listing)
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8") as f:
            for row in f:
                row = row.strip()
                if not row.endswith(")"):
                    continue
                words, _, name = row.rpartition("(")
                words = words.replace("<s>", "").replace("</s>", "").split()
                clips.append(("en", " ".join(words).capitalize() + ".", os.path.join(TESTDATA, folder, name[:-1] + ".wav")))
    if os.path.exists(os.path.join(TESTDATA, "goforward.raw")):
        clips.append(("en", "Go forward ten meters.", os.path.join(TESTDATA, "goforward.raw")))
    if not clips:
        raise SystemExit("make_corpus.py: no human recordings found (install pocketsphinx-testdata or set SPEECH_DIR)")
    return clips


def render_line(parts, workdir, tag):
    """A line may be several parts (text, voice) spoken back to back, as in mixed-language lines."""
    pieces = []
    for i, (text, voice) in enumerate(parts):
        samples, dry = render_clip(text, voice, workdir, "%s_%d" % (tag, i))
        pieces.append((samples, dry))
    if len(pieces) == 1:
        return pieces[0]
    out = array.array("h")
    joint = array.array("h", bytes(2 * int(0.06 * RATE)))
    for i, (samples, dry) in enumerate(pieces):
        if i:
            out.extend(joint)
        out.extend(samples[:dry])
    return out, len(out)


def music_bed(seconds, workdir, tag, seed):
    """Plucked chords and a bass line: tonal, rhythmic, speech-band energy like real music."""
    rng = random.Random(seed)
    path = os.path.join(workdir, tag + "_music.wav")
    notes = []
    roots = [220.0, 246.9, 261.6, 293.7, 329.6, 196.0]
    t = 0.0
    files = []
    index = 0
    while t < seconds:
        length = rng.choice([0.25, 0.5, 0.5, 0.75])
        root = rng.choice(roots)
        part = os.path.join(workdir, "%s_n%d.wav" % (tag, index))
        run(["sox", "-n", "-r", str(RATE), "-c", "1", "-b", "16", part, "synth", str(length),
             "pluck", str(root), "pluck", str(root * 1.26), "pluck", str(root * 1.5), "sine", str(root / 2),
             "remix", "-", "fade", "0.005", str(length), "0.05", "norm", "-6"])
        files.append(part)
        t += length
        index += 1
        notes.append(part)
    run(["sox"] + files + [path, "trim", "0", str(seconds)])
    for part in files:
        os.unlink(part)
    return read_wav(path)


MUSIC_FOLDERS = ["/usr/share/games/wesnoth/1.16/data/core/music", "/usr/share/planetblupi/music"]
_music_files = None


def music_files():
    """Recorded music from Debian's game music packages (wesnoth-1.16-music: orchestral,
    folk; planetblupi-music-ogg: light band music), pieces of 40 s or more: [(path, seconds)]."""
    global _music_files
    if _music_files is None:
        _music_files = []
        for folder in MUSIC_FOLDERS:
            if not os.path.isdir(folder):
                continue
            for name in sorted(os.listdir(folder)):
                if name.endswith(".ogg"):
                    path = os.path.join(folder, name)
                    seconds = float(subprocess.run(["soxi", "-D", path], stdout=subprocess.PIPE).stdout or 0)
                    if seconds >= 40:
                        _music_files.append((path, seconds))
        if not _music_files:
            print("make_corpus.py: no recorded music found (install wesnoth-1.16-music and planetblupi-music-ogg);"
                  " synthesized beds stand in", file=sys.stderr)
    return _music_files


def recorded_music(seconds, workdir, tag, seed):
    """A stretch of recorded music, pieces joined end to end when one is too short."""
    rng = random.Random(seed)
    files = music_files()
    if not files:
        return music_bed(seconds, workdir, tag, seed)
    out = array.array("h")
    part = 0
    while len(out) < int(seconds * RATE):
        path, length = rng.choice(files)
        want = seconds - len(out) / RATE
        take = max(1.0, min(want + 0.1, length - 2.0))
        offset = rng.uniform(1.0, max(1.0, length - take - 1.0))
        wav = os.path.join(workdir, "%s_rec%d.wav" % (tag, part))
        run(["sox", path, "-r", str(RATE), "-c", "1", "-b", "16", wav, "trim", "%.3f" % offset, "%.3f" % take,
             "fade", "0.05", "%.3f" % take, "0.05"])
        out.extend(read_wav(wav))
        os.unlink(wav)
        part += 1
    return out[:int(seconds * RATE)]


def mean_square(samples):
    return sum(x * x for x in samples) / max(1, len(samples))


def speech_level(clips):
    """Mean square of the speech in these clips: their 10 ms frames within 30 dB of the loudest."""
    hop = RATE // 100
    frames = []
    for clip in clips:
        frames += [mean_square(clip[i:i + hop]) for i in range(0, len(clip) - hop + 1, hop)]
    if not frames:
        return 1.0
    loud = max(frames) / 1000.0
    said = [f for f in frames if f >= loud]
    return sum(said) / len(said)


def babble(seconds, workdir, tag, seed):
    """Several voices at once saying other things: speech-like, but no line's words."""
    rng = random.Random(seed)
    total = array.array("h", bytes(2 * int(seconds * RATE)))
    voices = [Voice("flite", "rms"), Voice("flite", "slt"), Voice("espeak", "cmn-latn-pinyin+m2", speed=200),
              Voice("espeak", "cmn-latn-pinyin+f1", speed=210)]
    for k, voice in enumerate(voices):
        text = " ".join(english_line(rng) for _ in range(3)) if voice.engine == "flite" else \
            "".join(mandarin_line(rng) for _ in range(3))
        clip, _ = render_clip(text, voice, workdir, "%s_v%d" % (tag, k))
        mix_into(total, clip[:len(total)], 0, 0.5)
    return total


def mix_into(base, clip, at, gain=1.0):
    end = min(len(base), at + len(clip))
    if gain == 1.0 and base[at:end].tobytes() == bytes(2 * (end - at)):
        base[at:end] = clip[:end - at]  # nothing there yet: a plain copy
        return
    for i in range(at, end):
        v = base[i] + int(clip[i - at] * gain)
        base[i] = 32767 if v > 32767 else -32768 if v < -32768 else v


def add_noise(path, seconds, kind, level_db, workdir):
    noise = os.path.join(workdir, "noise.wav")
    run(["sox", "-n", "-r", str(RATE), "-c", "1", "-b", "16", noise, "synth", "%.3f" % seconds, kind,
         "vol", "%.4f" % (10 ** (level_db / 20))])
    mixed = os.path.join(workdir, "mixed.wav")
    run(["sox", "-m", "-v", "1", path, "-v", "1", noise, "-b", "16", mixed])
    shutil.move(mixed, path)

# ---------------------------------------------------------------- cases


def flite_voices():
    return [Voice("flite", "slt", level_db=-2), Voice("flite", "rms", level_db=-5), Voice("flite", "awb", level_db=-3),
            Voice("flite", "kal16", level_db=-7)]


def mandarin_voices():
    return [Voice("espeak", "cmn-latn-pinyin+f3", pitch=70, speed=190, level_db=-3),
            Voice("espeak", "cmn-latn-pinyin+m3", pitch=35, speed=165, tempo=1.12, level_db=-6),
            Voice("espeak", "cmn-latn-pinyin+f4", pitch=60, speed=200, cents=150, telephone=True, level_db=-4),
            Voice("espeak", "cmn-latn-pinyin+klatt2", pitch=45, speed=180, tempo=0.88, reverb=45, level_db=-5),
            Voice("espeak", "cmn-latn-pinyin+m6", pitch=40, speed=210, cents=-200, level_db=-2)]


def plan_case(name, rng):
    """Returns a dict: lines [(transcript_text, parts or None, gap_after_s)], lead_s, beds, noise, encoding."""
    en, zh = flite_voices(), mandarin_voices()
    case = {"lead": rng.uniform(0.5, 1.5), "beds": [], "noise": None, "encoding": "utf-8", "extra": []}
    lines = []

    def gaps(kind):
        if kind == "tight":
            return rng.uniform(0.12, 0.3)
        if kind == "mixed":
            r = rng.random()
            return rng.uniform(0.12, 0.3) if r < 0.35 else rng.uniform(2.5, 5.0) if r < 0.45 else rng.uniform(0.4, 1.2)
        return rng.uniform(0.4, 1.2)

    if name == "en_clean":
        v = en[0]
        for _ in range(28):
            t = english_line(rng)
            lines.append((t, [(t, v)], gaps("normal")))
    elif name == "en_speakers_noise":
        for i in range(32):
            v = en[i // 4 % len(en)]
            t = english_line(rng)
            lines.append((t, [(t, v)], gaps("mixed")))
        case["noise"] = ("pinknoise", -38)
    elif name == "en_music":
        case["lead"] = 9.0
        case["beds"].append(("music", 0.5, 8.0, 0.6))       # intro: music alone
        for i in range(26):
            v = en[(i // 6) % len(en)]
            t = english_line(rng)
            lines.append((t, [(t, v)], gaps("normal")))
            if i == 12:
                lines[-1] = (t, [(t, v)], 7.0)               # interlude
                case["beds"].append(("music_after_line", 12, 6.0, 0.6))
            if 16 <= i <= 20:
                case["beds"].append(("music_under_line", i, 0, 0.18))
    elif name == "en_short":
        v = en[1]
        for i in range(40):
            t = english_line(rng, short=rng.random() < 0.6)
            lines.append((t, [(t, en[i % 2 * 2])], gaps("tight" if i % 3 else "normal")))
        case["noise"] = ("whitenoise", -46)
    elif name == "zh_clean_gbk":
        v = zh[0]
        for _ in range(28):
            t = mandarin_line(rng)
            lines.append((t, [(t, v)], gaps("normal")))
        case["encoding"] = "gbk"
    elif name == "zh_variants":
        for i in range(36):
            v = zh[i // 3 % len(zh)]
            t = mandarin_line(rng, short=rng.random() < 0.15)
            lines.append((t, [(t, v)], gaps("mixed")))
        case["noise"] = ("pinknoise", -36)
        case["encoding"] = "utf-8-sig"
    elif name == "zh_tight_short":
        for i in range(40):
            v = zh[i % 2 * 4]
            t = mandarin_line(rng, short=rng.random() < 0.5)
            lines.append((t, [(t, v)], gaps("tight")))
    elif name == "mixed_lang":
        for i in range(30):
            if i % 3 == 0:
                t = english_line(rng)
                lines.append((t, [(t, en[(i // 3) % 4])], gaps("normal")))
            elif i % 3 == 1:
                t = mandarin_line(rng)
                lines.append((t, [(t, zh[i % 5])], gaps("normal")))
            else:
                word = rng.choice(EN_WORDS_IN_ZH)
                template = rng.choice(ZH_MIXED)
                head, tail = template.split("{w}")
                t = head + word + tail
                parts = [(head, zh[0]), (word, en[0]), (tail, zh[0])]
                lines.append((t, [p for p in parts if p[0].strip("。？，")], gaps("normal")))
        case["encoding"] = "utf-8-crlf"
    elif name == "fast_speakers":
        # Faster than the aligner's own synthetic speech, which it must then skip through.
        fast_en = [Voice("flite", "slt", tempo=1.3, level_db=-3), Voice("flite", "rms", tempo=1.45, level_db=-4)]
        fast_zh = [Voice("espeak", "cmn-latn-pinyin+f2", pitch=65, speed=290, level_db=-3),
                   Voice("espeak", "cmn-latn-pinyin+m4", pitch=40, speed=250, tempo=1.2, level_db=-4)]
        for i in range(32):
            if i % 2:
                t = english_line(rng)
                lines.append((t, [(t, fast_en[i // 2 % 2])], gaps("mixed")))
            else:
                t = mandarin_line(rng)
                lines.append((t, [(t, fast_zh[i // 2 % 2])], gaps("mixed")))
        case["noise"] = ("pinknoise", -44)
    elif name == "hard_noise":
        # Loud noise (about 10 dB below the speech), a music bed with beats under a third of
        # the lines, and a babble of other voices in one long pause.
        for i in range(30):
            v = en[i % 4] if i % 2 else zh[i % 5]
            t = english_line(rng) if i % 2 else mandarin_line(rng)
            lines.append((t, [(t, v)], gaps("mixed")))
            if i % 3 == 0:
                case["beds"].append(("music_under_line", i, 0, 0.35))
            if i == 15:
                lines[-1] = (t, [(t, v)], 6.0)
                case["beds"].append(("babble_after_line", 15, 5.0, 0.25))
        case["noise"] = ("pinknoise", -30)
    elif name == "flags":
        # Lines 5, 14 and 22 are in the transcript but never spoken; two stretches of speech
        # (after lines 9 and 18) have no line.
        for i in range(28):
            v = en[i % 4] if i < 14 else zh[i % 5]
            t = english_line(rng) if i < 14 else mandarin_line(rng)
            parts = None if i in (5, 14, 22) else [(t, v)]
            lines.append((t, parts, gaps("normal")))
            if i in (9, 18):
                extra_text = english_line(rng) if i < 14 else mandarin_line(rng)
                case["extra"].append((i, [(extra_text, en[(i + 1) % 4] if i < 14 else zh[(i + 2) % 5])]))
        case["noise"] = ("pinknoise", -42)
    elif name == "en_music_recorded":
        # Recorded music under everything, 10-15 dB under the speech; music alone before the
        # first line and in three long pauses.
        case["lead"] = rng.uniform(5.0, 9.0)
        for i in range(26):
            t = english_line(rng)
            lines.append((t, [(t, en[(i // 5) % len(en)])], rng.uniform(6.0, 14.0) if i in (6, 13, 19) else gaps("normal")))
        case["beds"].append(("song", 0.0, None, rng.uniform(10.0, 15.0)))
        case["noise"] = ("pinknoise", -55)
    elif name == "en_festival":
        # Festival's diphone voice, clear pauses.
        v = Voice("festival", "kal_diphone", level_db=-3)
        for _ in range(24):
            t = english_line(rng)
            lines.append((t, [(t, v)], rng.uniform(0.6, 1.5)))
        case["noise"] = ("pinknoise", -50)
    elif name.startswith("human_"):
        plan_human_case(name, rng, case, lines)
    elif name == "long" or name.startswith("hours_"):
        # Over ten minutes: alternating English and Mandarin speakers, noise, music interludes.
        # hours_N: the same for N hours with every line different, for speed and memory runs.
        count = 190 if name == "long" else int(float(name[6:]) * 830)
        case["lead"] = 6.0
        case["beds"].append(("music", 0.3, 5.0, 0.5))
        for i in range(count):
            block = i // 10
            if block % 2 == 0:
                t = english_line(rng, short=rng.random() < 0.1)
                v = en[block // 2 % 4]
            else:
                t = mandarin_line(rng, short=rng.random() < 0.1)
                v = zh[block // 2 % 5]
            gap = gaps("mixed")
            if i % 70 == 0 and i > 0:
                gap = 8.0
                case["beds"].append(("music_after_line", i, 6.5, 0.5))
            lines.append((t, [(t, v)], gap))
        case["noise"] = ("pinknoise", -40)
    else:
        raise SystemExit("unknown case " + name)
    case["lines"] = lines
    return case


def plan_human_case(name, rng, case, lines):
    clips = human_clips()
    en = [c for c in clips if c[0] == "en"]
    zh = [c for c in clips if c[0] == "zh"]
    rng.shuffle(en)
    rng.shuffle(zh)

    def line(clip, gap, level=None, tempo=1.0, slow=False):
        level = level if level is not None else rng.uniform(-6.0, -1.0)
        voice = Voice("clip", clip[2], level_db=level, tempo=tempo,
                      slow=(clip[1], rng.randrange(1 << 30)) if slow else None)
        lines.append((clip[1], [(clip[1], voice)], gap))

    short = lambda c: len(c[1].split()) <= 4 or (c[0] == "zh" and len(c[1]) <= 8)
    if name == "human_en":
        for c in en:
            line(c, rng.uniform(0.4, 1.5))
        case["noise"] = ("pinknoise", -55)
    elif name == "human_zh":
        for c in zh:
            line(c, rng.uniform(0.4, 1.5))
        case["noise"] = ("pinknoise", -55)
    elif name == "human_zh_tight":
        for c in zh:
            line(c, rng.uniform(0.15, 0.4))
        case["noise"] = ("pinknoise", -55)
    elif name == "human_short":
        # One- to four-word lines between pauses, a few longer lines among them.
        picked = [c for c in en + zh if short(c)]
        picked += [c for c in en[:3] + zh[:2] if c not in picked]
        rng.shuffle(picked)
        for c in picked:
            line(c, rng.uniform(0.5, 2.0))
        case["noise"] = ("whitenoise", -55)
    elif name == "human_mixed_noise":
        # A steady pink noise bed about 18 dB under the speech.
        picked = zh + en[:10]
        rng.shuffle(picked)
        for c in picked:
            line(c, rng.uniform(0.3, 1.5), level=-1.0)
        case["noise"] = ("pinknoise", -33)
    elif name == "human_mixed_music":
        # Music stretches of 15 and 25 s between lines, music under some lines.
        case["lead"] = 3.0
        picked = zh[:8] + en[:10]
        rng.shuffle(picked)
        for i, c in enumerate(picked):
            gap = rng.uniform(0.4, 1.5)
            if i in (5, 11):
                gap = 16.0 if i == 5 else 26.0
                case["beds"].append(("music_after_line", i, gap - 1.0, 0.5))
            if i % 4 == 2:
                case["beds"].append(("music_under_line", i, 0, 0.12))
            line(c, gap)
        case["noise"] = ("pinknoise", -55)
    elif name == "human_flags":
        # Two lines never spoken; one recording with no line.
        picked = en[:9] + zh[:7]
        rng.shuffle(picked)
        for i, c in enumerate(picked):
            if i in (4, 11):
                lines.append((c[1], None, 0.0))
            else:
                line(c, rng.uniform(0.5, 1.5))
            if i == 8:
                extra = (en + zh)[-1]
                case["extra"].append((i, [(extra[1], Voice("clip", extra[2], level_db=-3.0))]))
        case["noise"] = ("pinknoise", -55)
    elif name == "human_en_tight":
        # Continuous talk: gaps of 50-250 ms.
        for c in en:
            line(c, rng.uniform(0.05, 0.25))
        case["noise"] = ("pinknoise", -55)
    elif name == "human_en_fast":
        # Fast talkers: the recordings sped up by a fifth to two fifths, pitch kept.
        for c in en:
            line(c, rng.uniform(0.15, 1.0), tempo=rng.uniform(1.2, 1.4))
        case["noise"] = ("pinknoise", -50)
    elif name in ("human_en_music", "human_mixed_music_bed"):
        # Recorded music under everything, 10-15 dB under the speech, with stretches of music
        # alone before the first line and between lines.
        case["lead"] = rng.uniform(4.0, 8.0)
        picked = en if name == "human_en_music" else zh + en[:8]
        rng.shuffle(picked)
        interludes = rng.sample(range(2, len(picked) - 2), 3)
        for i, c in enumerate(picked):
            line(c, rng.uniform(6.0, 15.0) if i in interludes else rng.uniform(0.3, 1.5))
        case["beds"].append(("song", 0.0, None, rng.uniform(10.0, 15.0)))
        case["noise"] = ("pinknoise", -55)
    elif name in ("human_slow", "human_slow_music"):
        # Readers who pause between words (0.5-1 s, often longer than between lines); one
        # stretch of speech that no line names.
        picked = zh[:-1] + en[:-1] if name == "human_slow" else zh[:5] + en[:6]
        rng.shuffle(picked)
        for i, c in enumerate(picked):
            line(c, rng.uniform(0.3, 1.2), slow=rng.random() < 0.8)
            if i == len(picked) // 2 and name == "human_slow":
                extra = en[-1] if c[0] == "zh" else zh[-1]
                case["extra"].append((i, [(extra[1], Voice("clip", extra[2], level_db=-3.0))]))
                lines[-1] = (lines[-1][0], lines[-1][1], rng.uniform(0.4, 0.8))
        if name == "human_slow_music":
            case["lead"] = rng.uniform(3.0, 6.0)
            case["beds"].append(("song", 0.0, None, rng.uniform(10.0, 15.0)))
        case["noise"] = ("pinknoise", -55)
    else:
        raise SystemExit("unknown case " + name)


HUMAN_CASES = ["human_en", "human_zh", "human_zh_tight", "human_short", "human_mixed_noise", "human_mixed_music",
               "human_flags", "human_en_tight", "human_en_fast", "human_en_music", "human_mixed_music_bed", "human_slow",
               "human_slow_music"]

CASES = ["en_clean", "en_speakers_noise", "en_music", "en_short", "zh_clean_gbk", "zh_variants", "zh_tight_short",
         "mixed_lang", "fast_speakers", "hard_noise", "flags", "long", "en_festival", "en_music_recorded"] + HUMAN_CASES


def case_group(name):
    """(source, language) a case is reported under."""
    source = "human" if name.startswith("human_") else "synthetic"
    base = name[6:] if source == "human" else name
    language = "en" if base.startswith("en") else "zh" if base.startswith("zh") else "mixed"
    return source, language


def build_case(name, out_dir, seed, jobs):
    rng = random.Random("%s-%d" % (name, seed))
    case = plan_case(name, rng)
    workdir = tempfile.mkdtemp(prefix="corpus-" + name + "-")
    try:
        # Render every clip (in parallel: each is an independent process chain).
        renders = {}
        work = []
        for i, (_, parts, _) in enumerate(case["lines"]):
            if parts:
                work.append((("line", i), parts))
        for k, (after, parts) in enumerate(case["extra"]):
            work.append((("extra", k), parts))
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            futures = {pool.submit(render_line, parts, workdir, "%s%d" % key): key for key, parts in work}
            for future in concurrent.futures.as_completed(futures):
                renders[futures[future]] = future.result()

        # Lay out the timeline.
        events = []  # (kind, index, start_sample, samples, dry_length)
        at = int(case["lead"] * RATE)
        truth = []
        extra_after = {after: k for k, (after, _) in enumerate(case["extra"])}
        line_span = {}
        for i, (text, parts, gap) in enumerate(case["lines"]):
            if parts:
                samples, dry = renders[("line", i)]
                events.append((at, samples))
                truth.append({"text": text, "start_ms": round(at * 1000 / RATE), "end_ms": round((at + dry) * 1000 / RATE)})
                line_span[i] = (at, at + dry)
                at += dry + int(gap * RATE)
            else:
                truth.append({"text": text, "start_ms": None, "end_ms": None})
            if i in extra_after:
                samples, dry = renders[("extra", extra_after[i])]
                events.append((at, samples))
                case.setdefault("extra_truth", []).append([round(at * 1000 / RATE), round((at + dry) * 1000 / RATE)])
                at += dry + int(rng.uniform(0.5, 1.0) * RATE)
        tail = int(rng.uniform(1.0, 2.5) * RATE)
        total = at + tail
        timeline = array.array("h", bytes(2 * total))
        for start, samples in events:
            mix_into(timeline, samples, start)
        # Recorded music ("song" beds) lies that many dB (the gain given) under the speech.
        said = speech_level([samples for _, samples in events]) if any(
            b[0].startswith("song") for b in case["beds"]) else 1.0
        bed_spans = []
        for b, (kind, where, seconds, gain) in enumerate(case["beds"]):
            if kind in ("music", "song"):
                start, length = int(where * RATE), seconds if seconds else total / RATE - where
            elif kind in ("music_after_line", "babble_after_line", "song_after_line"):
                start = line_span[where][1] + int(0.4 * RATE)
                length = seconds
            else:  # under a line
                s, e = line_span[where]
                start, length = max(0, s - int(0.3 * RATE)), (e - s) / RATE + 0.6
            if kind == "babble_after_line":
                bed = babble(length, workdir, "bed%d" % b, seed * 100 + b)
            elif kind.startswith("song"):
                bed = recorded_music(length, workdir, "bed%d" % b, seed * 100 + b)
                gain = math.sqrt(said / max(1.0, mean_square(bed))) * 10 ** (-gain / 20)
            else:
                bed = music_bed(length, workdir, "bed%d" % b, seed * 100 + b)
            mix_into(timeline, bed, start, gain)
            bed_spans.append(("babble" if kind.startswith("babble") else "music", start, start + len(bed)))
        # What each spoken line is heard over.
        noisy = case["noise"] and case["noise"][1] > -45
        for line in truth:
            if line["start_ms"] is None:
                continue
            a, e = line["start_ms"] * RATE // 1000, line["end_ms"] * RATE // 1000
            over = [kind for kind, s, t in bed_spans if s < e and t > a]
            line["bed"] = "music" if "music" in over else "babble" if over else "noise" if noisy else "clean"
        wav_path = os.path.join(out_dir, name + ".wav")
        write_wav(wav_path, timeline)
        if case["noise"]:
            add_noise(wav_path, total / RATE, case["noise"][0], case["noise"][1], workdir)

        # Transcript in the case's encoding.
        text = "\n".join(t for t, _, _ in case["lines"]) + "\n"
        enc = case["encoding"]
        if enc == "gbk":
            data = text.encode("gbk")
        elif enc == "utf-8-sig":
            data = text.encode("utf-8-sig")
        elif enc == "utf-8-crlf":
            data = text.replace("\n", "\r\n").encode("utf-8")
        else:
            data = text.encode("utf-8")
        with open(os.path.join(out_dir, name + ".txt"), "wb") as f:
            f.write(data)
        with open(os.path.join(out_dir, name + ".json"), "w", encoding="utf-8") as f:
            source, language = case_group(name)
            json.dump({"case": name, "source": source, "language": language, "duration_ms": round(total * 1000 / RATE), "lines": truth,
                       "extra_speech": case.get("extra_truth", [])}, f, ensure_ascii=False, indent=1)
        return name, total / RATE, len(case["lines"])
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def tile_case(source, name, out_dir, target_seconds):
    """A long recording made of repeats of one case, for speed and memory runs."""
    with open(os.path.join(out_dir, source + ".json"), encoding="utf-8") as f:
        truth = json.load(f)
    samples = read_wav(os.path.join(out_dir, source + ".wav"))
    with open(os.path.join(out_dir, source + ".txt"), "rb") as f:
        text = f.read()
    repeats = max(1, math.ceil(target_seconds * RATE / len(samples)))
    wav_path = os.path.join(out_dir, name + ".wav")
    with wave.open(wav_path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        for _ in range(repeats):
            w.writeframes(samples.tobytes())
    lines = []
    for r in range(repeats):
        offset = r * len(samples) * 1000 // RATE
        for line in truth["lines"]:
            shifted = dict(line)
            if line["start_ms"] is not None:
                shifted["start_ms"] = line["start_ms"] + offset
                shifted["end_ms"] = line["end_ms"] + offset
            lines.append(shifted)
    if not text.endswith(b"\n"):
        text += b"\n"
    with open(os.path.join(out_dir, name + ".txt"), "wb") as f:
        f.write(text * repeats)
    with open(os.path.join(out_dir, name + ".json"), "w", encoding="utf-8") as f:
        json.dump({"case": name, "duration_ms": repeats * len(samples) * 1000 // RATE, "lines": lines,
                   "extra_speech": []}, f, ensure_ascii=False)
    return name, repeats * len(samples) / RATE, len(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir")
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--hours", default="", help="also tile the long case to these lengths, e.g. 1,3 "
                        "(repeated lines; cases hours_1 and hours_3 have all lines different)")
    args = parser.parse_args()
    for tool in ("flite", "espeak-ng", "sox"):
        if not shutil.which(tool):
            raise SystemExit("make_corpus.py: %s is needed" % tool)
    os.makedirs(args.out_dir, exist_ok=True)
    for name in [c for c in args.cases.split(",") if c]:
        case, seconds, count = build_case(name, args.out_dir, args.seed, args.jobs)
        print("%-20s %7.1f s %4d lines" % (case, seconds, count), flush=True)
    for hours in [h for h in args.hours.split(",") if h]:
        case, seconds, count = tile_case("long", "long_%sh" % hours, args.out_dir, float(hours) * 3600)
        print("%-20s %7.1f s %4d lines" % (case, seconds, count), flush=True)


if __name__ == "__main__":
    main()
