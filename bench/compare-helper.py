#!/usr/bin/env python3
"""Helpers of compare.sh: patterns, result tables, the 100 MB line and the
hit-set check on the mixed-encoding tree.

  compare-helper.py byteregex WORD
  compare-helper.py romaji WORD
  compare-helper.py table TITLE REF GOAL COUNTS SUMMARY JSON...
  compare-helper.py summary SUMMARY
  compare-helper.py bigline PATH MB WORD
  compare-helper.py check CORPUS MIXEDDIR WORD HITS
  compare-helper.py stoplatency RUNS DELAY_MS CLI ARG...
"""
import collections
import ctypes
import json
import os
import re
import subprocess
import sys
import unicodedata

ENCODINGS = ["utf8", "utf8bom", "cp932", "eucjp", "jis", "utf16le", "utf16be", "ascii", "binary"]

# Encodings the engine reads as 16-bit units (UTF-16 as stored, EUC-JP and JIS
# converted line by line): their columns count UTF-16 units. The others are
# byte lines whose columns count characters.
WIDE = {"utf16le", "utf16be", "eucjp", "jis"}

# Python's codec for each stored encoding, to decode the mixed file itself.
CODEC = {"utf8": "utf-8", "ascii": "utf-8", "utf8bom": "utf-8-sig", "cp932": "cp932",
         "eucjp": "euc_jp", "jis": "iso2022_jp", "utf16le": "utf-16", "utf16be": "utf-16"}

# The fast line reader's line ends: CR, LF, CR LF, NUL, NUL LF.
LINE_END = re.compile(r"\r\n?|\0\n?|\n")

MIGEMO_DICT = "/usr/share/cmigemo/utf-8/migemo-dict"
# What libmigemo answered for "kensaku" with that dictionary; used when the
# library cannot be loaded, so the peers still get the same expansion.
KENSAKU_EXPANSION = "(ケンサク|研削|検索|献策|建策|羂索|憲[冊作]|けんさく|ｋｅｎｓａｋｕ|kensaku)"


def iconv(data, to):
    return subprocess.run(["iconv", "-f", "UTF-8", "-t", to], input=data,
                          stdout=subprocess.PIPE, check=True).stdout


def byteregex(word):
    """ripgrep's byte regex for WORD in UTF-8, CP932, EUC-JP and JIS, built
    the way the corpus's mixed-hits.py builds it (glibc iconv)."""
    u = word.encode()
    jis = re.sub(rb"\x1b[\$\(][@BJ]", b"", iconv(u, "ISO-2022-JP"))
    forms = [u, iconv(u, "CP932"), iconv(u, "EUC-JP"), jis]
    return "|".join("(?-u:" + "".join("\\x%02X" % c for c in f) + ")" for f in forms)


def romaji(word):
    """The engine expands romaji with libmigemo and the same dictionary; ask it
    the same question so that the PCRE peers search the same alternation."""
    try:
        lib = ctypes.CDLL("libmigemo.so.1")
        lib.migemo_open.restype = ctypes.c_void_p
        lib.migemo_open.argtypes = [ctypes.c_char_p]
        lib.migemo_query.restype = ctypes.c_void_p
        lib.migemo_query.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        lib.migemo_release.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        lib.migemo_close.argtypes = [ctypes.c_void_p]
        lib.migemo_is_enable.argtypes = [ctypes.c_void_p]
        handle = lib.migemo_open(MIGEMO_DICT.encode())
        if not handle or not lib.migemo_is_enable(handle):
            raise OSError("dictionary %s not loaded" % MIGEMO_DICT)
        res = lib.migemo_query(handle, word.encode())
        text = ctypes.string_at(res).decode()
        lib.migemo_release(handle, res)
        lib.migemo_close(handle)
        return text, "libmigemo"
    except OSError as e:
        if word != "kensaku":
            sys.exit("romaji expansion of %r needs libmigemo: %s" % (word, e))
        return KENSAKU_EXPANSION, "built-in copy (libmigemo: %s)" % e


# ------------------------------------------------------------------ tables
def fmt_s(x):
    return "%.3f" % x


def width(s):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in s)


def cell(s):
    """Text for a markdown table cell."""
    return s.replace("|", "\\|")


def pad(s, w):
    """Left-aligned in w terminal columns (wide Japanese characters count two)."""
    return s + " " * max(0, w - width(s))


def median(xs):
    xs = sorted(xs)
    n = len(xs)
    return xs[n // 2] if n % 2 else (xs[n // 2 - 1] + xs[n // 2]) / 2


def table(title, ref, goal, counts_path, summary_path, *json_paths):
    """One table from the hyperfine rounds of a case (one JSON file per round)."""
    times = collections.OrderedDict()
    for path in json_paths:
        with open(path) as f:
            for r in json.load(f)["results"]:
                times.setdefault(r["command"], []).extend(r["times"])
    results = [{"command": c, "median": median(t), "min": min(t), "max": max(t), "n": len(t)}
               for c, t in times.items()]
    counts = {}
    with open(counts_path, encoding="utf-8") as f:
        for line in f:
            name, n = line.rstrip("\n").split("\t")
            counts[name] = n
    med = {r["command"]: r["median"] for r in results}
    ref_t = med.get(ref)
    print("\n### %s\n" % title)
    w = max(width(r["command"]) for r in results)
    print("| %s | median s |   min s |   max s | vs %s | hit lines |" % (pad("tool", w), ref))
    print("|%s|---------:|--------:|--------:|%s:|----------:|" % ("-" * (w + 2), "-" * (len(ref) + 4)))
    for r in results:
        ratio = "%.2f" % (r["median"] / ref_t) if ref_t else "-"
        print("| %s | %8s | %7s | %7s | %*s | %9s |" % (
            pad(r["command"], w), fmt_s(r["median"]), fmt_s(r["min"]), fmt_s(r["max"]),
            len(ref) + 3, ratio, counts.get(r["command"], "?")))
    cli = med.get("sifter-cli")
    if cli is not None and ref_t:
        ratio = cli / ref_t
        print("\nsifter-cli / %s = %.2f (goal <= %s)" % (ref, ratio, goal))
        with open(summary_path, "a", encoding="utf-8") as f:
            f.write("\t".join([title, ref, "%.3f" % cli, "%.3f" % ref_t, "%.2f" % ratio, goal,
                               counts.get("sifter-cli", "?"), counts.get(ref, "?")]) + "\n")


def summary(summary_path):
    rows = []
    with open(summary_path, encoding="utf-8") as f:
        for line in f:
            rows.append(line.rstrip("\n").split("\t"))
    if not rows:
        return
    w = max(width(cell(r[0])) for r in rows)
    print("| %s | reference | sifter-cli s | reference s | ratio | goal | within | hit lines cli / reference |"
          % pad("case", w))
    print("|%s|-----------|-------------:|------------:|------:|-----:|--------|--------------------------:|"
          % ("-" * (w + 2)))
    for title, ref, cli, ref_t, ratio, goal, hc, hr in rows:
        title = cell(title)
        ok = "yes" if float(ratio) <= float(goal) else "no"
        # a time is only comparable when both found the same lines
        hits = "%s / %s%s" % (hc, hr, "" if hc == hr else " (differ)")
        print("| %s | %-9s | %12s | %11s | %5s | %4s | %-6s | %25s |" % (
            pad(title, w), ref, cli, ref_t, ratio, goal, ok, hits))


# ------------------------------------------------------------------ 100 MB line
def bigline(path, mb, word):
    """One line of MB megabytes of Japanese and ASCII text, the word in its
    middle and at its end, then a line feed."""
    chunk = ("日本語のテキストを検索する処理の速度を測ります。 search speed test; "
             "文字コードは UTF-8 です。").encode()
    total = mb * 1024 * 1024
    reps = total // len(chunk)
    w = word.encode()
    with open(path, "wb") as f:
        for i in range(reps):
            f.write(chunk)
            if i == reps // 2:
                f.write(w)
        f.write(w + b"\n")


# ------------------------------------------------------------------ hit check
def split_lines(text):
    """The lines of a decoded text as the engine's line reader cuts them."""
    lines = LINE_END.split(text)
    if lines and lines[-1] == "":
        lines.pop()          # the text ended with a line end
    if lines and lines[-1] == "\x1a":
        lines.pop()          # a last line of only the end-of-file mark is no line
    return lines


def column(line, idx, enc):
    if enc in WIDE:
        return len(line[:idx].encode("utf-16-le", "surrogatepass")) // 2
    return idx


def load_manifest(corpus):
    man = {}
    with open(os.path.join(corpus, "manifest.tsv"), encoding="utf-8") as f:
        next(f)
        for line in f:
            p, kind, _src, enc = line.rstrip("\n").split("\t")[:4]
            man[p] = (kind, "binary" if kind == "bin" else enc)
    return man


def candidates(utf8dir, word):
    """Files of the UTF-8 copy that contain WORD anywhere (grep does the bulk)."""
    out = subprocess.run(["grep", "-r", "-l", "-a", "-F", "-Z", "--", word, utf8dir],
                         stdout=subprocess.PIPE, env=dict(os.environ, LC_ALL="C"))
    if out.returncode > 1:
        sys.exit("grep failed on %s" % utf8dir)
    return [os.path.relpath(p.decode("utf-8", "surrogateescape"), utf8dir)
            for p in out.stdout.split(b"\0") if p]


def hit_lines(lines, word, enc):
    res = {}
    for i, line in enumerate(lines):
        k = line.find(word)
        if k >= 0:
            res[i + 1] = (column(line, k, enc) + 1, line)
    return res


# Hit lines a search keeps per file; further ones are only counted.
FILE_HIT_LIMIT = 10000


def check(corpus, mixeddir, word, hits_path):
    man = load_manifest(corpus)
    utf8dir = os.path.join(corpus, "utf8")
    truth = {}                      # (path, line) -> (column, text)
    structure_checked = structure_differs = 0
    differ_examples = []
    for p in candidates(utf8dir, word):
        kind, enc = man.get(p, ("?", "unknown"))
        if kind in ("bin", "?"):
            continue
        with open(os.path.join(utf8dir, p), "rb") as f:
            text = f.read().decode("utf-8", "surrogateescape")
        lines = split_lines(text)
        hits = hit_lines(lines, word, enc)
        for ln, v in hits.items():
            truth[(p, ln)] = v
        # The line numbers come from the UTF-8 copy; they must follow the
        # stored file's own line ends. Decode the stored file and compare.
        with open(os.path.join(mixeddir, p), "rb") as f:
            stored = f.read().decode(CODEC[enc], "replace")
        stored_lines = split_lines(stored)
        structure_checked += 1
        if len(stored_lines) != len(lines) or set(hit_lines(stored_lines, word, enc)) != set(hits):
            structure_differs += 1
            differ_examples.append(p)

    # A search keeps the first FILE_HIT_LIMIT hit lines of a file and only
    # counts the rest; those lines are not expected in the output.
    per_file = collections.defaultdict(list)
    for path, ln in truth:
        per_file[path].append(ln)
    past_limit = collections.Counter()
    for path, lns in per_file.items():
        for ln in sorted(lns)[FILE_HIT_LIMIT:]:
            del truth[(path, ln)]
            past_limit[man.get(path, ("?", "unknown"))[1]] += 1

    found = {}
    unparsable = duplicates = 0
    prefix = os.path.normpath(mixeddir) + os.sep
    rx = re.compile(r"^(.*?):(\d+):(\d+):(.*)$", re.S)
    with open(hits_path, "rb") as f:
        for raw in f:
            line = raw.rstrip(b"\n").decode("utf-8", "surrogateescape")
            m = rx.match(line)
            if not m:
                unparsable += 1
                continue
            path = os.path.normpath(m.group(1))
            rel = path[len(prefix):] if path.startswith(prefix) else os.path.relpath(path, mixeddir)
            key = (rel, int(m.group(2)))
            if key in found:
                duplicates += 1
                continue
            found[key] = (int(m.group(3)), m.group(4))

    def enc_of(p):
        return man.get(p, ("?", "unknown"))[1]

    stat = collections.defaultdict(collections.Counter)
    examples = collections.defaultdict(list)
    for key, (col, text) in truth.items():
        e = enc_of(key[0])
        stat[e]["truth"] += 1
        if key not in found:
            stat[e]["missing"] += 1
            examples["missing"].append("%s:%d" % key)
            continue
        stat[e]["found"] += 1
        fcol, ftext = found[key]
        if fcol != col:
            stat[e]["column"] += 1
            examples["column"].append("%s:%d column %d, expected %d" % (key + (fcol, col)))
        if ftext != text:
            stat[e]["text"] += 1
            examples["text"].append("%s:%d" % key)
    for key in found:
        if key not in truth:
            e = enc_of(key[0])
            stat[e]["extra"] += 1
            examples["extra"].append("%s:%d" % key)

    encs = [e for e in ENCODINGS + ["unknown"] if e in stat]
    print("| encoding | true hit lines | past the per-file limit | found | missing | extra | wrong column "
          "| other text |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    tot = collections.Counter()
    for e in encs:
        s = stat[e]
        s["limit"] = past_limit[e]
        tot.update(s)
        print("| %s | %d | %d | %d | %d | %d | %d | %d |" % (
            e, s["truth"] + s["limit"], s["limit"], s["found"], s["missing"], s["extra"], s["column"], s["text"]))
    print("| all | %d | %d | %d | %d | %d | %d | %d |" % (
        tot["truth"] + tot["limit"], tot["limit"], tot["found"], tot["missing"], tot["extra"], tot["column"],
        tot["text"]))
    print("\nline ends: %d files with hits decoded in their stored encoding; %d cut into lines "
          "differently from their UTF-8 copy%s" % (
              structure_checked, structure_differs,
              (" (e.g. %s)" % ", ".join(differ_examples[:3])) if differ_examples else ""))
    if unparsable or duplicates:
        print("output lines not of the form PATH:LINE:COLUMN:TEXT: %d; hit lines reported twice: %d"
              % (unparsable, duplicates))
    for what in ("missing", "extra", "column", "text"):
        if examples[what]:
            print("%s, e.g.: %s" % (what, "; ".join(sorted(examples[what])[:4])))
    if tot["text"]:
        print("(other text: the line printed differs from the UTF-8 copy's line; the copy was "
              "decoded by glibc iconv, whose tables differ from other converters on a few "
              "code points, so this is shown, not failed)")
    bad = tot["missing"] or tot["extra"] or tot["column"] or unparsable or duplicates or structure_differs
    return 1 if bad else 0


def stoplatency(runs, delay_ms, argv):
    """Starts argv, sends SIGINT after delay_ms and measures the time from the
    signal to the process's end; prints one line per run (ms, exit status) and
    the median. A run that ends before the signal is reported, not timed."""
    import signal
    import statistics
    import time
    times = []
    for i in range(runs):
        p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(delay_ms / 1000)
        if p.poll() is not None:
            print(f"run {i + 1}: ended before the signal (status {p.returncode})")
            continue
        t0 = time.perf_counter()
        p.send_signal(signal.SIGINT)
        rc = p.wait()
        ms = (time.perf_counter() - t0) * 1000
        times.append(ms)
        print(f"run {i + 1}: {ms:.1f} ms, exit status {rc}")
    if times:
        print(f"median: {statistics.median(times):.1f} ms over {len(times)} runs")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "byteregex" and len(args) == 1:
        print(byteregex(args[0]))
    elif cmd == "romaji" and len(args) == 1:
        text, source = romaji(args[0])
        print(text)
        print(source)
    elif cmd == "table" and len(args) >= 6:
        table(*args)
    elif cmd == "summary" and len(args) == 1:
        summary(args[0])
    elif cmd == "bigline" and len(args) == 3:
        bigline(args[0], int(args[1]), args[2])
    elif cmd == "check" and len(args) == 4:
        sys.exit(check(*args))
    elif cmd == "stoplatency" and len(args) >= 3:
        stoplatency(int(args[0]), int(args[1]), args[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
