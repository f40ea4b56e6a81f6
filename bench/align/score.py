#!/usr/bin/env python3
"""Runs quillon-align over a corpus made by make_corpus.py and scores it against the truth.

    score.py ALIGNER CORPUS_DIR [--cases a,b] [--threads N] [--cpus LIST] [--baseline] [--details A,B]
             [--aligner-args "--acoustic-model none"] [--save DIR]

Prints per case, then per source / language / bed (what the line is heard over: clean, noise,
music, babble) and overall: mean and p95 absolute start and end error, the share of starts
within 100 and 250 ms, flag precision and recall (a cue should be flagged when its line was
never spoken or its start is off by more than 500 ms; a flagged cue whose end is off by more
than a second also counts as rightly flagged), the share of correct cues (start within 500 ms,
end within a second) flagged, the count of cues off by more than a second (or never said)
and not flagged (">1s"), the real-time factor and the peak memory of the aligner process.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

TIME = re.compile(rb"(\d+):(\d\d):(\d\d),(\d\d\d) --> (\d+):(\d\d):(\d\d),(\d\d\d)")


def parse_srt(data):
    cues = []
    for block in data.replace(b"\r\n", b"\n").split(b"\n\n"):
        lines = block.strip(b"\n").split(b"\n")
        if len(lines) < 2:
            continue
        m = TIME.match(lines[1])
        if not m:
            raise ValueError("bad SubRip block: %r" % block[:80])
        g = [int(x) for x in m.groups()]
        start = ((g[0] * 60 + g[1]) * 60 + g[2]) * 1000 + g[3]
        end = ((g[4] * 60 + g[5]) * 60 + g[6]) * 1000 + g[7]
        cues.append({"start": start, "end": end, "text": b"\n".join(lines[2:])})
    return cues


def percentile(values, q):
    if not values:
        return float("nan")
    s = sorted(values)
    k = min(len(s) - 1, max(0, int(round(q * (len(s) - 1)))))
    return s[k]


def naive_cues(truth):
    """Proportional spread over the whole recording: what a non-aligner scores."""
    lines = truth["lines"]
    weights = [max(1, len(l["text"])) for l in lines]
    total = sum(weights)
    at, cues = 0.0, []
    for w in weights:
        length = truth["duration_ms"] * w / total
        cues.append({"start": int(at), "end": int(at + length), "flagged": False})
        at += length
    return cues


def writes_reports(aligner):
    """Whether the aligner writes the report of cues to check (older ones only say it on stderr)."""
    proc = subprocess.run([aligner, "--help"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return b"--report" in proc.stdout


def run_aligner(aligner, corpus, case, threads, cpus, extra=()):
    wav = os.path.join(corpus, case + ".wav")
    txt = os.path.join(corpus, case + ".txt")
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.srt")
        report = os.path.join(tmp, "report.json")
        stats = os.path.join(tmp, "time.txt")
        cmd = ["/usr/bin/time", "-f", "%e %M", "-o", stats, aligner, wav, txt, "-o", out] + list(extra)
        if threads > 0:
            cmd += ["--threads", str(threads)]
        if writes_reports(aligner):
            cmd += ["--report", report]
        if cpus:
            cmd = ["taskset", "-c", cpus] + cmd
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if proc.returncode != 0:
            raise SystemExit("%s failed on %s:\n%s" % (aligner, case, proc.stderr.decode(errors="replace")))
        with open(out, "rb") as f:
            cues = parse_srt(f.read())
        with open(stats) as f:
            seconds, kib = f.read().split()[-2:]
        flagged = set()
        if os.path.exists(report):
            with open(report, encoding="utf-8") as f:
                flagged = set(cue["index"] - 1 for cue in json.load(f)["cues"] if cue["check"])
        else:
            for line in proc.stderr.decode("utf-8", errors="replace").splitlines():
                m = re.match(r"quillon-align: cue (\d+) flagged", line)
                if m:
                    flagged.add(int(m.group(1)) - 1)
                if "no speech found" in line:
                    flagged = set(range(len(cues)))
    for i, cue in enumerate(cues):
        cue["flagged"] = i in flagged
    return cues, float(seconds), int(kib) / 1024.0


def check_orderly(truth, cues):
    lines = truth["lines"]
    if len(cues) != len(lines):
        raise SystemExit("%s: %d cues for %d lines" % (truth["case"], len(cues), len(lines)))
    for a, b in zip(cues, cues[1:]):
        if b["start"] < a["end"] or a["end"] < a["start"]:
            raise SystemExit("%s: cues overlap or run backwards at %d ms" % (truth["case"], b["start"]))


def line_rows(truth, cues):
    """One row per line: its truth, its cue, the start and end errors (None when never said),
    and whether the cue should be flagged (never said, or its start off by over 500 ms)."""
    rows = []
    for line, cue in zip(truth["lines"], cues):
        if line["start_ms"] is not None:
            ds, de = cue["start"] - line["start_ms"], cue["end"] - line["end_ms"]
            should = abs(ds) > 500
        else:
            ds = de = None
            should = True
        rows.append({"line": line, "cue": cue, "ds": ds, "de": de, "should": should})
    return rows


def summary(rows):
    s = [abs(r["ds"]) for r in rows if r["ds"] is not None]
    e = [abs(r["de"]) for r in rows if r["de"] is not None]
    n = max(1, len(s))
    flagged = [r for r in rows if r["cue"]["flagged"]]
    should = [r for r in rows if r["should"]]
    # A flagged cue whose end is off by over a second is rightly flagged too.
    rightly = [r for r in flagged if r["should"] or (r["de"] is not None and abs(r["de"]) > 1000)]
    correct = [r for r in rows if not r["should"] and abs(r["de"]) <= 1000]
    # Off by more than a second (or never said) and not flagged: what users must not get.
    gross = [r for r in rows if (r["ds"] is None or abs(r["ds"]) > 1000) and not r["cue"]["flagged"]]
    nan = float("nan")
    return {
        "lines": len(s),
        "start_mean": sum(s) / n, "start_p95": percentile(s, 0.95),
        "end_mean": sum(e) / n, "end_p95": percentile(e, 0.95),
        "within100": 100.0 * sum(1 for x in s if x <= 100) / n,
        "within250": 100.0 * sum(1 for x in s if x <= 250) / n,
        "precision": 100.0 * len(rightly) / len(flagged) if flagged else nan,
        "recall": 100.0 * sum(1 for r in should if r["cue"]["flagged"]) / len(should) if should else nan,
        "false_flags": 100.0 * sum(1 for r in correct if r["cue"]["flagged"]) / len(correct) if correct else nan,
        "gross": len(gross),
    }


def fmt(v, width=6, digits=0):
    return ("%*.*f" % (width, digits, v)) if v == v else "%*s" % (width, "-")


def print_row(name, s, tail=""):
    print("%-22s %5d %s %s %s %s %s %s %s %s %s %5d%s" % (
        name, s["lines"], fmt(s["start_mean"]), fmt(s["start_p95"]), fmt(s["end_mean"]), fmt(s["end_p95"]),
        fmt(s["within100"], 5, 1) + "%", fmt(s["within250"], 5, 1) + "%", fmt(s["precision"], 5, 1) + "%",
        fmt(s["recall"], 5, 1) + "%", fmt(s["false_flags"], 5, 1) + "%", s["gross"], tail), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("aligner")
    parser.add_argument("corpus")
    parser.add_argument("--cases", default="")
    parser.add_argument("--threads", type=int, default=2, help="the aligner's --threads (0: its default)")
    parser.add_argument("--cpus", default="", help="run the aligner on these processors only (taskset list, e.g. 0,1)")
    parser.add_argument("--baseline", action="store_true", help="score a proportional spread instead")
    parser.add_argument("--details", default="", help="print every cue of these cases (comma-separated)")
    parser.add_argument("--aligner-args", default="", help="more options for the aligner, space-separated")
    parser.add_argument("--save", default="", help="write every case's cues to this folder (CASE.srt + flags)")
    args = parser.parse_args()

    cases = [c for c in args.cases.split(",") if c] or sorted(
        f[:-5] for f in os.listdir(args.corpus)
        if f.endswith(".json") and not f.startswith("long_") and not f.startswith("hours_"))
    details = set(c for c in args.details.split(",") if c)
    header = ("case", "lines", "start", "p95", "end", "p95", "<100", "<250", "prec", "recall", "falseF", ">1s", "RTF",
              "MiB")
    print("%-22s %5s %6s %6s %6s %6s %6s %6s %6s %6s %6s %5s %7s %6s" % header)
    pooled = []
    groups = {}
    for case in cases:
        with open(os.path.join(args.corpus, case + ".json"), encoding="utf-8") as f:
            truth = json.load(f)
        if args.baseline:
            cues, seconds, mib = naive_cues(truth), 0.0, 0.0
        else:
            cues, seconds, mib = run_aligner(args.aligner, args.corpus, case, args.threads, args.cpus,
                                             args.aligner_args.split())
        check_orderly(truth, cues)
        rows = line_rows(truth, cues)
        if args.save:
            os.makedirs(args.save, exist_ok=True)
            with open(os.path.join(args.save, case + ".cues"), "w") as f:
                for c in cues:
                    f.write("%d %d %d\n" % (c["start"], c["end"], c["flagged"]))
        rtf = seconds / (truth["duration_ms"] / 1000.0)
        print_row(case, summary(rows), " %7.4f %6.0f" % (rtf, mib))
        if case in details:
            for r in rows:
                line, cue = r["line"], r["cue"]
                print("   %8s %8s  %6s %6s %s%s %-6s %s" % (
                    line["start_ms"], cue["start"], r["ds"], r["de"], "F" if cue["flagged"] else " ",
                    "!" if r["should"] else " ", line.get("bed", ""), line["text"][:50]))
        source = truth.get("source", "human" if case.startswith("human_") else "synthetic")
        base = case[6:] if case.startswith("human_") else case
        language = truth.get("language", "en" if base.startswith("en") else "zh" if base.startswith("zh") else "mixed")
        pooled += rows
        for r in rows:
            bed = r["line"].get("bed", "-") if r["ds"] is not None else "-"
            for key in ((source, language, bed), (source, language, "all"), (source, "all", "all"),
                        ("all", "all", bed)):
                groups.setdefault(key, []).append(r)
    for key, rows in sorted(groups.items()):
        print_row("/".join(key), summary(rows))
    print_row("overall", summary(pooled))


if __name__ == "__main__":
    main()
