#!/usr/bin/env python3
"""The main job on a long MP4 against its parts, for one or more build trees side by side.

For each tree, on the same hour-long MP4 (speech with a transcript, every line different),
it times:
  ffmpeg      one bare transcoder pass to a 16 kHz mono WAV (the floor for extraction)
  prepare     quillon-cli prepare: Quillon's extraction (goal: at most 1.3 x ffmpeg)
  align       quillon-align on the prepared WAV
  job         quillon-cli generate through a local varnokd started beforehand, the WAV
              made anew (goal: at most 1.3 x (prepare + align))
Each step runs --repeat times per tree, trees taking turns, and the fastest run counts,
which keeps a busy machine's noise out of the ratios. Wall seconds and processor seconds
(this script's children) are printed; the ratios use wall time.

  bench/media/main_job_ratio.py BUILD_DIR [BUILD_DIR...] [--repeat N] [--corpus DIR]

The recording comes from bench/align/make_corpus.py (case hours_1), made once into the
corpus folder (default: the first tree's align-corpus), and is muxed once into an MP4
(AAC, 44.1 kHz stereo, with a still picture).
"""
import argparse
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(args, env=None, **kwargs):
    wall, cpu = time.monotonic(), children_cpu()
    result = subprocess.run(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, **kwargs)
    if result.returncode != 0:
        sys.exit(f"{' '.join(args)} failed ({result.returncode}):\n{result.stderr[-2000:]}")
    return time.monotonic() - wall, children_cpu() - cpu


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_media(corpus):
    wav, txt, mp4 = (os.path.join(corpus, "hours_1" + ext) for ext in (".wav", ".txt", ".mp4"))
    if not os.path.exists(wav) or not os.path.exists(txt):
        subprocess.run([sys.executable, os.path.join(HERE, "../align/make_corpus.py"), corpus, "--cases", "hours_1"],
                       check=True)
    if not os.path.exists(mp4):
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:size=320x240:rate=1",
                        "-i", wav, "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast",
                        "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-ar", "44100", "-ac", "2", "-shortest",
                        mp4 + ".part.mp4"], check=True)
        os.rename(mp4 + ".part.mp4", mp4)
    return txt, mp4


class Tree:
    def __init__(self, build, scratch, index):
        self.build = os.path.abspath(build)
        self.cli = os.path.join(self.build, "src/cli/quillon-cli")
        self.aligner = os.path.join(self.build, "align/quillon-align")
        for program in (self.cli, self.aligner):
            if not os.access(program, os.X_OK):
                sys.exit(f"{program} is not built")
        self.home = os.path.join(scratch, f"tree{index}")
        os.makedirs(self.home)
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                        XDG_DATA_HOME=os.path.join(self.home, "data"), XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                        LANG="C.UTF-8")
        self.env.pop("LC_ALL", None)
        self.server = f"127.0.0.1:{free_port()}"
        self.best = {}

    def record(self, step, wall, cpu):
        old = self.best.get(step)
        if old is None or wall < old[0]:
            self.best[step] = (wall, cpu)

    def start_service(self, txt, mp4):
        # A short job starts the local service and makes the account, outside the timing.
        short = os.path.join(self.home, "warm.wav")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", mp4, "-t", "20", "-ar", "16000", "-ac", "1",
                        short], check=True)
        with open(txt, encoding="utf-8") as f:
            lines = [line for line in f.read().splitlines() if line.strip()][:3]
        with open(os.path.join(self.home, "warm.txt"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        timed([self.cli, "generate", short, os.path.join(self.home, "warm.txt"), "-o",
               os.path.join(self.home, "warm.srt"), "--server", self.server], env=self.env)

    def stop_service(self):
        pid_file = os.path.join(self.home, "data/quillon/service/varnokd.pid")
        if os.path.exists(pid_file):
            with open(pid_file) as f:
                try:
                    os.kill(int(f.read().strip()), 15)
                except (ValueError, ProcessLookupError):
                    pass


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+")
    parser.add_argument("--repeat", type=int, default=2)
    parser.add_argument("--corpus")
    args = parser.parse_args()
    corpus = os.path.abspath(args.corpus or os.path.join(args.builds[0], "align-corpus"))
    os.makedirs(corpus, exist_ok=True)
    txt, mp4 = make_media(corpus)

    scratch = tempfile.mkdtemp(prefix="quillon-main-job-")
    trees = [Tree(build, scratch, i) for i, build in enumerate(args.builds)]
    media = os.path.join(scratch, "talk.mp4")
    os.link(mp4, media) if os.stat(mp4).st_dev == os.stat(scratch).st_dev else shutil.copy(mp4, media)
    wav = media + ".wav"
    try:
        for tree in trees:
            tree.start_service(txt, mp4)
        # Warm the page cache the same way for every step.
        timed(["ffmpeg", "-nostdin", "-v", "error", "-i", media, "-f", "null", "-"])
        for _ in range(args.repeat):
            for tree in trees:
                bare = os.path.join(scratch, "bare.wav")
                tree.record("ffmpeg", *timed(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", media, "-ar", "16000",
                                              "-ac", "1", bare]))
                os.unlink(bare)
                if os.path.exists(wav):
                    os.unlink(wav)
                tree.record("prepare", *timed([tree.cli, "prepare", media], env=tree.env))
                tree.record("align", *timed([tree.aligner, wav, txt, "-o", os.path.join(scratch, "align.srt")],
                                            env=tree.env))
                os.unlink(wav)
                tree.record("job", *timed([tree.cli, "generate", media, txt, "-o", os.path.join(scratch, "job.srt"),
                                           "--server", tree.server], env=tree.env))
    finally:
        for tree in trees:
            tree.stop_service()

    print(f"{'tree':<40} {'step':<8} {'wall s':>8} {'cpu s':>8}")
    for tree in trees:
        for step in ("ffmpeg", "prepare", "align", "job"):
            wall, cpu = tree.best[step]
            print(f"{tree.build:<40} {step:<8} {wall:8.2f} {cpu:8.2f}")
        b = {step: tree.best[step][0] for step in tree.best}
        print(f"{tree.build:<40} prepare / ffmpeg          {b['prepare'] / b['ffmpeg']:6.2f}   (goal <= 1.3)")
        print(f"{tree.build:<40} job / (prepare + align)   {b['job'] / (b['prepare'] + b['align']):6.2f}   (goal <= 1.3)")
        print(f"{tree.build:<40} job / (ffmpeg + align)    {b['job'] / (b['ffmpeg'] + b['align']):6.2f}")
    shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
