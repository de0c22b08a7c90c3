#!/usr/bin/python3
"""Evaluates the bundle through the built C++ library and writes the model card.

  1. the test split (whole projects never seen in training), at most EVAL_CAP files per class, and one
     snippet of 100 to 500 bytes (whole lines) of each of those files
  2. training/eval/quorvel_eval classifies every file with QuorvelParse (host defaults); the first class
     of the result is the answer, "dialog" and a 0 return count as dialog
  3. one inference timed on one thread
  4. the peers (VS Code's language detection, highlight.js) on the same files, content only
  5. data/models/SCR/MODEL.md, confusion.png and evaluation.json
"""
import argparse
import collections
import datetime
import json
import os
import platform
import subprocess
import sys
import random
import zlib

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus_index  # noqa: E402
import labels  # noqa: E402
import pool_build  # noqa: E402
from calibrate import short_snippet  # noqa: E402
from selection import GITHUB_SPLIT  # noqa: E402

EVAL_CAP = 300
PEER_CAP = 12   # files per class for the peers, which take about a second a file here
# The targets, the same on both test splits (the packages' and GitHub's), through the library at host defaults.
TARGET_CODE, TARGET_SMALL_CODE, SMALL_BYTES = 0.95, 0.93, 1024   # code files; code files under SMALL_BYTES
TARGET_SHORT, TARGET_CODE_DIALOG = 0.85, 0.01    # 100-500 B texts top-1; code files answered "dialog", at most
TARGET_PROSE, TARGET_PROSE_DOCS, TARGET_MIXED = 0.98, 0.98, 0.75
TARGET_CLASS, CLASS_MIN_PROJECTS = 0.85, 8    # no class with this many test projects below TARGET_CLASS
TARGET_MS, TARGET_MB = 0.25, 32.0             # one inference's median on one thread; the network file
# Documents of test prose: MIXED_PER_CLASS with a pasted snippet of a test file of each code class, and
# PROSE_DOCS of prose alone, each of DOC_BYTES; parsed in mode 0, the whole text covered.
MIXED_PER_CLASS, PROSE_DOCS, DOC_BYTES, PEER_DOCS = 20, 300, (1000, 4096), 6
MIN_SPLIT_PROSE = 30
VSCODE_MIN_CONFIDENCE = 0.2   # below it VS Code's detector is taken as having no answer (plain text)
HLJS_MIN_RELEVANCE = 5        # the same for highlight.js


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def split_files(cache, wanted="test"):
    by_class = collections.defaultdict(list)
    for r in corpus_index.of_split(corpus_index.read_index(cache), wanted):
        by_class[r["class"]].append((zlib.crc32(r["id"].encode()), r["id"], r["class"]))
    chosen = []
    for cls in labels.CLASSES:
        chosen += [(fid, c) for _, fid, c in sorted(by_class.get(cls, []))[:EVAL_CAP]]
    return chosen


def write_lists(cache, work, chosen):
    os.makedirs(os.path.join(work, "short"), exist_ok=True)
    full, short = [], []
    for fid, cls in chosen:
        path = os.path.join(cache, "files", fid)
        full.append(f"{fid}\t{cls}\t{path}")
        snip = short_snippet(open(path, "rb").read(), zlib.crc32(fid.encode()))
        if snip is not None:
            spath = os.path.join(work, "short", fid.replace("/", "_"))
            open(spath, "wb").write(snip)
            short.append(f"{fid}\t{cls}\t{spath}")
    for name, rows in (("full", full), ("short", short)):
        open(os.path.join(work, name + ".tsv"), "w").write("\n".join(rows) + "\n")
        taken, subset = collections.Counter(), []
        for row in rows:
            cls = row.split("\t")[1]
            if taken[cls] < PEER_CAP:
                taken[cls] += 1
                subset.append(row)
        write_if_changed(os.path.join(work, name + ".peers.tsv"), "\n".join(subset) + "\n")


def write_if_changed(path, text):
    """Keeps the file (and the peer results made from it) when its content is the same."""
    if os.path.exists(path) and open(path).read() == text:
        return
    open(path, "w").write(text)


def document(prose_paths, code_paths, rng):
    """A document of DOC_BYTES from a random prose file (and a pasted snippet of a random code file when
    code_paths is given); None when ten tries give none of that size."""
    for _ in range(10):
        code = open(rng.choice(code_paths), "rb").read() if code_paths else None
        text = pool_build.document_text(open(rng.choice(prose_paths), "rb").read(), code, rng)
        if text is not None and DOC_BYTES[0] <= len(text) <= DOC_BYTES[1]:
            return text
    return None


def split_paths(index, cache, wanted):
    by_class = collections.defaultdict(list)
    for r in corpus_index.of_split(index, wanted):
        by_class[r["class"]].append((zlib.crc32(r["id"].encode()), corpus_index.file_path(cache, r)))
    return {c: [p for _, p in sorted(v)] for c, v in by_class.items()}


def write_documents(cache, work, wanted="test"):
    """docs.tsv (and docs.peers.tsv, PEER_DOCS of each class): mixed and prose documents made of the split's
    files, the same ones every run. The class of a mixed document is the pasted code's. A split with fewer
    than MIN_SPLIT_PROSE prose files takes the packages' test prose instead (never trained on either).
    Returns the split the prose came from."""
    index = corpus_index.read_index(cache)
    paths = split_paths(index, cache, wanted)
    prose, prose_from = paths.get("dialog", []), wanted
    if len(prose) < MIN_SPLIT_PROSE and wanted != "test":
        prose, prose_from = split_paths(index, cache, "test").get("dialog", []), "test"
    folder = os.path.join(work, "docs")
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(pool_build.SEED)
    rows, subset = [], []
    if not prose:
        raise SystemExit(f"the {prose_from} split holds no prose to make documents of")
    for cls in labels.CLASSES:
        code = None if cls == "dialog" else paths.get(cls)
        if cls != "dialog" and not code:
            continue
        for i in range(PROSE_DOCS if cls == "dialog" else MIXED_PER_CLASS):
            text = document(prose, code, rng)
            if text is None:
                continue
            path = os.path.join(folder, f"{cls}-{i}.txt")
            open(path, "wb").write(text)
            rows.append(f"doc/{cls}-{i}\t{cls}\t{path}")
            if i < PEER_DOCS * (10 if cls == "dialog" else 1):
                subset.append(rows[-1])
    open(os.path.join(work, "docs.tsv"), "w").write("\n".join(rows) + "\n")
    write_if_changed(os.path.join(work, "docs.peers.tsv"), "\n".join(subset) + "\n")
    return prose_from


def read_results(path):
    rows = []
    for line in open(path):
        parts = line.rstrip("\n").split("\t")
        answers = [a for a in parts[4].split("; ") if a] if len(parts) > 4 and parts[2] != "0" else []
        rows.append({"id": parts[0], "class": parts[1], "answer": parts[3], "answers": answers or [parts[3]]})
    return rows


def with_sizes(rows, listing):
    """The rows with "bytes", the size of the file each was read from (the listing's third column)."""
    sizes = {}
    with open(listing) as lines:
        for line in lines:
            parts = line.rstrip("\n").split("\t")
            if len(parts) == 3:
                sizes[parts[0]] = os.path.getsize(parts[2])
    return [dict(r, bytes=sizes[r["id"]]) if r["id"] in sizes else r for r in rows]


def document_scores(rows, answer_key="answer", answers_key="answers"):
    """Mixed documents: the pasted code's class among the answers; prose documents: answered "dialog"."""
    mixed = [r for r in rows if r["class"] != "dialog"]
    prose = [r for r in rows if r["class"] == "dialog"]
    per_class = collections.defaultdict(list)
    for r in mixed:
        per_class[r["class"]].append(r["class"] in r[answers_key])
    return {"mixed_found": sum(r["class"] in r[answers_key] for r in mixed) / max(len(mixed), 1),
            "prose_dialog": sum(r[answer_key] == "dialog" for r in prose) / max(len(prose), 1),
            "mixed": len(mixed), "prose": len(prose),
            "per_class": {c: sum(v) / len(v) for c, v in per_class.items()}}


def scores(rows, answer_key="answer"):
    per_class = collections.defaultdict(lambda: [0, 0])
    for r in rows:
        per_class[r["class"]][1] += 1
        per_class[r["class"]][0] += r[answer_key] == r["class"]
    code = [r for r in rows if r["class"] != "dialog"]
    prose = [r for r in rows if r["class"] == "dialog"]
    acc = {c: v[0] / v[1] for c, v in per_class.items()}
    code_classes = [c for c in acc if c != "dialog"]
    small = [r for r in code if r.get("bytes", SMALL_BYTES) < SMALL_BYTES]   # rows without a size: none small
    return {
        "code_top1": sum(r[answer_key] == r["class"] for r in code) / max(len(code), 1),
        "code_dialog": sum(r[answer_key] == "dialog" for r in code) / max(len(code), 1),
        "small_code_top1": sum(r[answer_key] == r["class"] for r in small) / max(len(small), 1),
        "small_code_files": len(small),
        "code_top1_class_mean": sum(acc[c] for c in code_classes) / max(len(code_classes), 1),
        "prose_dialog": sum(r[answer_key] == "dialog" for r in prose) / max(len(prose), 1),
        "all_top1": sum(r[answer_key] == r["class"] for r in rows) / max(len(rows), 1),
        "per_class": acc, "counts": {c: v[1] for c, v in per_class.items()},
        "code_files": len(code), "prose_files": len(prose),
    }


def confusion_png(rows, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    present = [c for c in labels.CLASSES if any(r["class"] == c for r in rows)]
    index = {c: i for i, c in enumerate(labels.CLASSES)}
    m = np.zeros((len(labels.CLASSES), len(labels.CLASSES)))
    for r in rows:
        if r["answer"] in index:
            m[index[r["class"]], index[r["answer"]]] += 1
    rows_sel = [index[c] for c in present]
    m = m[rows_sel]
    norm = m / np.maximum(m.sum(axis=1, keepdims=True), 1)
    fig, ax = plt.subplots(figsize=(14, 9), dpi=90)
    ax.imshow(norm, cmap="Blues", vmin=0, vmax=1, aspect="auto")
    ax.set_xticks(range(len(labels.CLASSES)))
    ax.set_xticklabels(labels.CLASSES, rotation=90, fontsize=7)
    ax.set_yticks(range(len(present)))
    ax.set_yticklabels(present, fontsize=7)
    ax.set_xlabel("answer of QuorvelParse (first class)")
    ax.set_ylabel("true class (test split, whole files)")
    ax.set_title("Confusion on the test split, rows normalised")
    fig.tight_layout()
    fig.savefig(path)


def run(cmd, **kw):
    log("  $ " + " ".join(cmd))
    return subprocess.run(cmd, check=True, **kw)


def cpu_name():
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return platform.processor()


def peer_rows(path):
    out = []
    for line in open(path):
        fid, cls, vs, conf, hl, rel = line.rstrip("\n").split("\t")
        out.append({"id": fid, "class": cls, "vscode_any": vs, "hljs_any": hl,
                    "vscode": vs if float(conf) >= VSCODE_MIN_CONFIDENCE else "dialog",
                    "hljs": hl if float(rel) >= HLJS_MIN_RELEVANCE else "dialog"})
    return out


def pygments_version():
    try:
        import pygments
        return pygments.__version__
    except ImportError:
        return "?"


def detectors():
    """(name in the card, key in the evaluation) of this model and each peer."""
    return (("this model (libQuorvel)", "ours"), ("VS Code language detection 1.0.23", "vscode"),
            ("highlight.js 11.12.0 highlightAuto", "hljs"), (f"Pygments {pygments_version()} guess_lexer", "pygments"))


def pct(x):
    return f"{100 * x:.1f} %"


def epochs_text(training):
    epochs = training.get("epochs", {})
    runs = training.get("campaign")
    minutes = f"{(runs[-1]['minutes'] if runs else training.get('train_minutes', 0)):.0f} minutes"
    again = training.get("recalibrated")
    if again:
        return (f"{minutes} on {training.get('trained_on', '?')} (this bundle is the network of the bundle of sha256 "
                f"{again['sha256'][:12]}... as it was trained, calibrated again below; the training notes give "
                "its recipe)")
    if start_kept(training):  # the record is the run that did not gain; the bundle is the campaign's last run
        last = runs[-1]
        further = "".join(f" (a further run from it, {r['epochs']} epochs in {r['minutes']:.0f} minutes, "
                          f"{score_text(r)}, gained nothing and was not kept)" for r in training.get("not_kept", []))
        return f"{last['epochs']} epochs ({minutes} on {last['trained_on']}){campaign_text(training)}{further}"
    if not epochs:
        return minutes
    cut = f", cut short by the time limit from {epochs['asked']}" if epochs["done"] < epochs["asked"] else ""
    averaged = training.get("kept", {}).get("averaged_epochs", 0)
    kept = f"; the bundle holds the weights averaged over the last {averaged} epochs" if averaged else ""
    where = training.get("trained_on", "this machine's CPU")
    return f"{epochs['done']} epochs ({minutes} on {where}{cut}{kept}){campaign_text(training)}"


def recipe_text(training):
    r = training.get("recipe", {}).get("recipe", {})
    parts = []
    if r.get("window_share"):
        parts.append(f"{pct(r['window_share'])} of the single pieces were cut to a random window of 100 to 500 bytes")
    if r.get("documents_per_step"):
        pools = training["recipe"].get("pools", {})
        parts.append(f"every step also trained on {r['documents_per_step']} documents (2 to 8 pieces of a file, a "
                     f"snippet, prose, or prose with a pasted snippet of code: {pools.get('mixed_per_class', 0)} "
                     f"per code class), with the loss on the mean of their pieces' scores (whose ranking is that "
                     f"of the sum the library answers from)"
                     + (f", from {pct(r['documents_from'])} of the training on" if r.get("documents_from") else ""))
    start = training.get("recipe", {}).get("start")
    if start and not start_kept(training):
        parts.append(f"the run went on from the network of {start['from']} (sha256 {start['sha256'][:12]}...), "
                     f"not from a fresh one, its learning rate falling from {r['peak_lr']:g}")
    text = "; ".join(parts)
    return f" {text[:1].upper()}{text[1:]}." if parts else ""


RATE_NAMES = {"code_files": "code files", "prose_files": "prose files as dialog", "snippets": "snippets",
              "mixed_documents": "mixed documents", "prose_documents": "prose documents as dialog"}


def bag_text(cfg):
    bag = cfg.get("bag")
    if not bag:
        return ""
    return (f" Beside it, a hashed bag of the piece's character n-grams of 1 to {bag['longest']} characters: each "
            f"n-gram hashed (a polynomial in integer MatMul and Mod) to one of {bag['buckets'] - 1} rows of "
            f"{bag['dim']} numbers, the rows averaged, one hidden layer of {bag.get('hidden', 256)}; the two parts' "
            "scores are summed (one Gemm over the CNN's pooled features and the bag's hidden layer).")


def precision_text(bundle):
    """The bundle's precision as its manifest states it."""
    path = os.path.join(bundle, "manifest.json")
    precision = json.load(open(path)).get("precision") if os.path.exists(path) else None
    return f" Precision: {precision}." if precision else ""


def start_kept(training):
    """Whether the campaign kept the network it started from (no run gained on it)."""
    return bool(training.get("campaign")) and training.get("kept", {}).get("epoch") == "the start network"


def score_text(run):
    """A campaign run's score, named by what the campaign judged it by."""
    what = "calibrated gain" if run.get("judge") == "gain" else "validation mean"
    return f"{what} {100 * run['score']:.2f} %"


def campaign_text(training):
    runs = training.get("campaign")
    if not runs:
        return ""
    listed = "; ".join(f"run {r['run']}: {r['epochs']} epochs, {r['minutes']:.0f} minutes on {r['trained_on']}, "
                       f"{score_text(r)}" for r in runs)
    return (f"; the last run of a campaign of {len(runs)} runs, each going on from the one before ({listed}), "
            f"{training.get('train_minutes', 0):.0f} minutes and about {training.get('cpu_minutes', 0):.0f} "
            "minutes of CPU time in all")


def calibration_text(cal):
    rates = ", ".join(f"{RATE_NAMES.get(k, k)} {pct(cal['before'][k])} -> {pct(cal['after'][k])}" for k in cal["after"])
    budget = cal.get("budget")
    if budget is None:  # a calibration recorded before the budget was stated
        rule = "the pair its run's rule chose"
    elif cal.get("given"):
        rule = ("a pair given to calibration (`--calibration`; the training notes say why), "
                + ("within" if cal.get("within_budget") else "outside")
                + f" the stated budget of at most {pct(budget)} of prose files and of prose documents answered as code")
    else:
        rule = (f"under a stated budget: at most {pct(budget)} of prose files and of prose documents answered as "
                "code; within it, the pair that maximises the mean of code files, 100-500 byte snippets and mixed "
                "documents" if cal.get("within_budget") else
                f"the pair that exceeds the budget (at most {pct(budget)} of prose files and of prose documents "
                "answered as code) least: no pair tried keeps it")
    own = cal.get("class_biases") or {}
    if own:
        at_pair = ", ".join(f"{RATE_NAMES.get(k, k)} {pct(v)}" for k, v in cal["at_pair"].items())
        rule += ("; then each code class took a bias of its own per piece, chosen one class at a time for the "
                 f"same mean within the same budget ({len(own)} classes: "
                 + ", ".join(f"{k} {b:+}" for k, b in sorted(own.items(), key=lambda kv: -abs(kv[1])))
                 + f"; at the pair alone: {at_pair})")
    lost = cal.get("lost_to_dialog") or {}
    if lost:
        rule += "; code classes losing most files to \"dialog\" at the calibration: " + ", ".join(
            f"{k} {pct(v)}" for k, v in sorted(lost.items(), key=lambda kv: -kv[1])[:6])
    curve = "\n\n![calibration trade-off](calibration.png)" if cal.get("curve") else ""
    return f"""

The last layer is calibrated for the library's rule (softmax of the summed scores, "dialog" below 0.4):
its scores are multiplied by {cal['scale']} and "dialog" gets {cal['dialog_bias']:+} per piece, {rule}, on
{cal['files']} validation files, {cal['snippets']} snippets and {cal.get('documents', 0)} documents in mode 0
(before -> after: {rates}).{curve}"""


def calibration_png(cal, path):
    """Code files lost to "dialog" against prose answered as code over the pairs calibration tried, the chosen
    pair marked."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    curve = np.array(cal["curve"], dtype=float)
    fig, ax = plt.subplots(figsize=(7, 5), dpi=90)
    ax.scatter(100 * curve[:, 3], 100 * curve[:, 2], s=10, c=curve[:, 0], cmap="viridis", label="pairs tried")
    chosen = curve[(curve[:, 0] == cal["scale"]) & (curve[:, 1] == cal["dialog_bias"])]
    if len(chosen):
        ax.scatter(100 * chosen[:, 3], 100 * chosen[:, 2], s=80, facecolors="none", edgecolors="red",
                   label=f"chosen: scale {cal['scale']}, dialog {cal['dialog_bias']:+}")
    if cal.get("chosen_trade_off"):
        lost, prose = cal["chosen_trade_off"]
        ax.scatter([100 * prose], [100 * lost], s=80, marker="*", color="red", label="with the class biases")
    ax.axvline(100 * cal.get("budget", 0.0), color="grey", linestyle="--", linewidth=1, label="prose budget")
    ax.set_xlabel("prose files and documents answered as code (%)")
    ax.set_ylabel("code files answered \"dialog\" (%)")
    ax.set_title("Calibration on the validation split (colour: scale)")
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path)


def previous_documents(previous, ev):
    p, d = previous.get("documents"), ev.get("documents")
    if not p or not d:
        return ""
    return (f", mixed documents {pct(p['mixed_found'])} and prose documents as \"dialog\" {pct(p['prose_dialog'])} "
            f"(this bundle: {pct(d['mixed_found'])} and {pct(d['prose_dialog'])})")


GITHUB_HEADING = "## GitHub test split"


def github_section(gev, summary, date):
    """The card's section on the GitHub test split: this bundle's rates and the peers' on the same texts."""
    s, sh, d = gev["full"], gev["short"], gev["documents"]
    prose_note = ("" if d.get("prose_from", GITHUB_SPLIT) == GITHUB_SPLIT else
                  f"\nThe documents' prose comes from the packages' test split: the GitHub split has fewer than "
                  f"{MIN_SPLIT_PROSE} prose files.\n")
    rows = []
    for c in labels.CLASSES:
        if c in s["per_class"]:
            e = summary.get(c, {}).get(GITHUB_SPLIT, {})
            rows.append(f"| {c} | {e.get('projects', '?')} | {s['counts'][c]} | {pct(s['per_class'][c])} | "
                        f"{pct(sh['per_class'][c]) if c in sh['per_class'] else 'n/a'} |")
    p = gev.get("peers")
    peers = "(peers not run)"
    if p:
        lines = ["| detector | code top-1 | code, class mean | prose as plain text | 100-500 B top-1 | "
                 "mixed documents: the snippet's class found | prose documents as plain text |",
                 "|---|---|---|---|---|---|---|"]
        for name, key in detectors():
            a, b, docs = p[key]["full"], p[key]["short"], p["documents"][key]
            lines.append(f"| {name} | {pct(a['code_top1'])} | {pct(a['code_top1_class_mean'])} | "
                         f"{pct(a['prose_dialog'])} | {pct(b['all_top1'])} | {pct(docs['mixed_found'])} | "
                         f"{pct(docs['prose_dialog'])} |")
        peers = (f"The peers on the first {PEER_CAP} files of each class (and their snippets), {PEER_DOCS} mixed "
                 f"documents of each code class and {PEER_DOCS * 10} prose documents, counted as in the section "
                 "on the packages' test split:\n\n" + "\n".join(lines))
    return f"""{GITHUB_HEADING}

Measured on {date}. {gev.get('repositories', '?')} public repositories that nothing in training comes from
(`gittest` in `training/manifest`): no file of theirs that any training source also holds, and no owner of
theirs owns a training repository. They are for measuring only: nothing is chosen on them.

{target_table(gev, summary, GITHUB_SPLIT)}
{prose_note}
{peers}

| class | repositories | files | accuracy, whole files | accuracy, 100-500 B |
|---|---|---|---|---|
{chr(10).join(rows)}
"""


def met(value, goal, higher=True):
    return "met" if (value >= goal if higher else value <= goal) else "missed"


def target_table(ev, summary, split):
    """The targets measured on one split's evaluation ({"full", "short", "documents"}), as table lines."""
    s, sh, d = ev["full"], ev["short"], ev.get("documents")
    weak = sorted((c, a) for c, a in s["per_class"].items()
                  if c != "dialog" and summary.get(c, {}).get(split, {}).get("projects", 0) >= CLASS_MIN_PROJECTS
                  and a < TARGET_CLASS)
    weak_text = ", ".join(f"{c} {pct(a)}" for c, a in weak) or "none below"
    lines = ["| target | goal | measured | |", "|---|---|---|---|",
             f"| top-1 over code files (all code classes) | >= {pct(TARGET_CODE)} | {pct(s['code_top1'])} "
             f"({s['code_files']} files; class mean {pct(s['code_top1_class_mean'])}) | "
             f"{met(s['code_top1'], TARGET_CODE)} |"]
    if s.get("small_code_files"):
        lines.append(f"| top-1 over code files under {SMALL_BYTES} bytes | >= {pct(TARGET_SMALL_CODE)} | "
                     f"{pct(s['small_code_top1'])} ({s['small_code_files']} files) | "
                     f"{met(s['small_code_top1'], TARGET_SMALL_CODE)} |")
    lines += [f"| code files answered \"dialog\" | <= {pct(TARGET_CODE_DIALOG)} | {pct(s['code_dialog'])} | "
              f"{met(s['code_dialog'], TARGET_CODE_DIALOG, False)} |",
              f"| prose files answered \"dialog\" | >= {pct(TARGET_PROSE)} | {pct(s['prose_dialog'])} "
              f"({s['prose_files']} files) | {met(s['prose_dialog'], TARGET_PROSE)} |",
              f"| no class with {CLASS_MIN_PROJECTS} or more test projects below | {pct(TARGET_CLASS)} | {weak_text} | "
              f"{met(not weak, True)} |",
              f"| texts of 100 to 500 bytes, top-1 (all classes) | >= {pct(TARGET_SHORT)} | {pct(sh['all_top1'])} "
              f"({sh['code_files'] + sh['prose_files']} snippets; code {pct(sh['code_top1'])}, prose "
              f"{pct(sh['prose_dialog'])}) | {met(sh['all_top1'], TARGET_SHORT)} |"]
    if d:
        lines += [f"| mixed documents (prose with a pasted snippet, 1-4 KB, mode 0): the snippet's class among the "
                  f"answers | >= {pct(TARGET_MIXED)} | {pct(d['mixed_found'])} ({d['mixed']} documents) | "
                  f"{met(d['mixed_found'], TARGET_MIXED)} |",
                  f"| prose documents of the same sizes, mode 0, answered \"dialog\" | >= {pct(TARGET_PROSE_DOCS)} | "
                  f"{pct(d['prose_dialog'])} ({d['prose']} documents) | {met(d['prose_dialog'], TARGET_PROSE_DOCS)} |"]
    return "\n".join(lines)


def splice_section(card, section):
    """The card with its GitHub section replaced by `section`, or `section` put before the peers' section
    (at the end where there is none)."""
    if GITHUB_HEADING in card:
        start = card.index(GITHUB_HEADING)
        end = card.find("\n## ", start + len(GITHUB_HEADING))
        return card[:start] + section + ("\n" + card[end + 1:] if end >= 0 else "")
    anchor = card.find("## Peers on the same test files")
    if anchor < 0:
        return card.rstrip("\n") + "\n\n" + section
    return card[:anchor] + section + "\n" + card[anchor:]


def write_card(bundle, ev, summary, training, previous=None):
    """previous: the evaluation of another bundle on the same split (--compare), shown beside this one."""
    s, sh = ev["full"], ev["short"]
    ps, psh = (previous["full"], previous["short"]) if previous else ({"per_class": {}}, {"per_class": {}})
    cls_rows = []
    for c in labels.CLASSES:
        e = summary[c]
        files = sum(e[k]["files"] for k in e)
        projects = sum(e[k]["projects"] for k in e)
        acc = s["per_class"].get(c)
        sacc = sh["per_class"].get(c)
        cls_rows.append(f"| {c} | {files} | {projects} | {e['train']['files']}/{e['train']['projects']} | "
                        f"{e['test']['files']}/{e['test']['projects']} | "
                        f"{pct(acc) if acc is not None else 'n/a'} ({s['counts'].get(c, 0)}) | "
                        f"{pct(sacc) if sacc is not None else 'n/a'} |"
                        + (f" {pct(ps['per_class'][c]) if c in ps['per_class'] else 'n/a'} |" if previous else ""))
    p = ev.get("peers")
    peer_lines = []
    if p:
        for name, key in detectors():
            if key in ("ours", "pygments"):  # no confidence to lift a threshold from
                a, b = p[key]["full"], p[key]["short"]
                peer_lines.append(f"| {name} | {pct(a['code_top1'])} | {pct(a['code_top1_class_mean'])} | "
                                  f"{pct(a['prose_dialog'])} | {pct(b['all_top1'])} |")
            else:
                a, b, lenient = p[key]["full"], p[key]["short"], p[key]["full_any"]
                peer_lines.append(f"| {name} | {pct(a['code_top1'])} ({pct(lenient['code_top1'])} with no threshold) | "
                                  f"{pct(a['code_top1_class_mean'])} | {pct(a['prose_dialog'])} | {pct(b['all_top1'])} |")
    none = [c for c in labels.CLASSES if sum(summary[c][k]["files"] for k in summary[c]) == 0]
    untested = [c for c in labels.CLASSES if c not in none and summary[c]["test"]["files"] == 0]
    thin = [c for c in labels.CLASSES if c not in none and 0 < summary[c]["train"]["projects"] < 4]
    limits = "\n".join([
        f"- No corpus file at all: {', '.join(none) or 'none'}. The class stays in `code.txt`; the network has never "
        "seen an example of it.",
        f"- No test project (too few projects to split): {', '.join(untested) or 'none'}.",
        f"- Fewer than 4 training projects: {', '.join(thin) or 'none'}; accuracy on other projects of these "
        "classes is poor, which weighs on the class mean.",
        "- The package mirror reachable here served only part of Debian's source packages (often the upstream "
        "tarball without the Debian one, which is enough); binary packages that ship sources fill some of the gaps.",
    ])
    t = ev["timing"]
    cfg = {"k1": 8, "c1": 64, "s1": 4, "c2": 128, "c3": 128, "c4": 0, **training.get("config", {})}
    widths = [cfg["c1"], cfg["c2"], cfg["c3"]] + ([cfg["c4"]] if cfg["c4"] else [])
    convs = f"{'two' if len(widths) == 3 else 'three'} convolutions of width 3 ({' -> '.join(map(str, widths))} channels"
    cal = training.get("calibration")
    calibration = "" if not cal else calibration_text(cal)
    if cal and cal.get("curve"):
        calibration_png(cal, os.path.join(bundle, "calibration.png"))

    prev_head, prev_rule = (" previous bundle, whole files |", "---|") if previous else ("", "")
    comparison = "" if not previous else f"""

The previous bundle ({previous.get('bundle_note', 'the one this bundle replaces')}), measured by the same evaluation
on the same test files: code files {pct(ps['code_top1'])} (class mean {pct(ps['code_top1_class_mean'])}), prose as
"dialog" {pct(ps['prose_dialog'])}, texts of 100 to 500 bytes {pct(psh['all_top1'])}{previous_documents(previous, ev)}; against this bundle's
{pct(s['code_top1'])}, {pct(s['prose_dialog'])} and {pct(sh['all_top1'])}. Its accuracy per class is the last
column of the table below."""

    pd = (ev.get("peers") or {}).get("documents")
    doc_peers = "" if not pd else "\n\n" + "\n".join([
        f"On documents ({PEER_DOCS} mixed documents of each code class, {PEER_DOCS * 10} of prose; a peer's top answer "
        "must be the pasted code's class, with no threshold, and prose must get no answer above its threshold):",
        "", "| detector | mixed: the snippet's class found | prose documents as plain text |", "|---|---|---|"] + [
        f"| {name} | {pct(pd[key]['mixed_found'])} | {pct(pd[key]['prose_dialog'])} |"
        for name, key in (("this model (libQuorvel, mode 0)", "ours"), ("VS Code language detection", "vscode"),
                          ("highlight.js", "hljs"), ("Pygments", "pygments"))])

    text = f"""# SCR model card

Generated by `training/evaluate.py` on {ev['date']}. The bundle: `SCR.onnx` (network), `code.txt` (class names,
one per line, `dialog` last), `manifest.json` (format facts, also stored as ONNX metadata), this card and
`confusion.png`. Rebuilt from nothing by `make model`.

## Network

Input `feature4` float [1, 510, 96] (one-hot rows of a 500-byte piece, as `SCRNet::pre_process` makes them),
output `de_pred` float [1, {len(labels.CLASSES)}]: one raw score per class in `code.txt` order; the library sums
them over pieces and batches before its softmax. ONNX opset 13.

The first layer turns the one-hot rows into table indices (one small Gemm) and looks up {cfg['k1']} tables of
97 x {cfg['c1']} at stride {cfg['s1']}: a convolution over the characters without a multiplication of its own. Then max pooling,
{convs}, with pooling), global max and mean pooling and a
linear layer.{bag_text(cfg)}{precision_text(bundle)} Trained with PyTorch (fixed seeds) for {epochs_text(training)} on pieces made
exactly as the library makes them, plus pieces of 100-2000 byte snippets; the files of
scarce classes give more pieces and snippets each, so that their epochs repeat fewer identical samples.{recipe_text(training)}{calibration}

## Targets (the packages' test split, through the built library at host defaults)

{target_table(ev, summary, "test")}
| one inference, one thread | <= {TARGET_MS} ms | {t['inference_ms_best']:.3f} ms best, {t['inference_ms_median']:.3f} ms median | {met(t['inference_ms_median'], TARGET_MS, False)} (median) |
| model file | <= {TARGET_MB:.0f} MB | {ev['model_mb']:.2f} MB | {met(ev['model_mb'], TARGET_MB, False)} |

Speed: `quorvel_eval time` (SCRNet::SCRParse on a 500-byte piece: encoding, tensor, run), 5 rounds of
{int(t.get('runs', 0))} calls after warm-up, on {ev['machine']} (this development machine: 2 cores, shared with other
builds while measured, so the median is pessimistic).{comparison}

## Classes, corpus and accuracy per class

Files and projects after labelling, filtering and de-duplication; train and test as files/projects (the
validation split holds the rest). Accuracy is top-1 of the library on whole test files (number of files in
brackets, at most {EVAL_CAP} per class) and on one 100-500 byte snippet of each. "n/a": no project of the class
could be put in the test split (too few projects).

| class | files | projects | train | test | accuracy, whole files | accuracy, 100-500 B |{prev_head}
|---|---|---|---|---|---|---|{prev_rule}
{chr(10).join(cls_rows)}

The corpus comes from the Debian bookworm source and binary packages (binary packages for the sources
they ship: Octave packages, Clojure jars, Rust crates, Lisp libraries, ...), npm packages and public GitHub
repositories of every class at a pinned commit (none of those kept for evaluation, nor any file kept for
evaluation; the GitHub test split's repositories apart), all pinned in `training/manifest`; files are labelled by extension, file name, shebang and content rules
(`training/labels.py`); generated, minified, vendored, licence-only and binary files are dropped, and so are
exact and near duplicates (MinHash over lines). Prose for `dialog`: manual pages rendered with groff,
translations (msgstr of .po files in many languages), README/NEWS/changelog and other text files,
reStructuredText documentation; text files in test folders (expected outputs, data) are left out, and texts
and translations are kept only when most of their tokens are words and few of their characters are code
characters. Projects are split between train, validation and test as a whole.

![confusion matrix](confusion.png)

## Peers on the same test files (content only)

The first {PEER_CAP} test files of each class (and their snippets), for every detector.

| detector | code top-1 | code, class mean | prose as plain text | 100-500 B top-1 |
|---|---|---|---|---|
{chr(10).join(peer_lines) if peer_lines else '| (peers not run) | | | | |'}{doc_peers}

## Limits

{limits}

VS Code's detector has no plain-text class: an answer below {VSCODE_MIN_CONFIDENCE} confidence is counted as
"dialog", as its editor integration ignores weak answers; the same for highlight.js below relevance
{HLJS_MIN_RELEVANCE}. Classes a peer does not know count as errors for it. highlight.js names HTML "xml",
which is counted as correct for XML only. Pygments' plain-text lexer counts as "dialog".
"""
    if GITHUB_SPLIT in ev:
        text = splice_section(text, github_section(ev[GITHUB_SPLIT], summary, ev["date"]))
    open(os.path.join(bundle, "MODEL.md"), "w").write(text)


def classify_split(tool, data_dir, env, cache, work, split, confusion=None):
    """Whole files, snippets and documents of one split through the library: {"full", "short", "documents"}."""
    os.makedirs(work, exist_ok=True)
    write_lists(cache, work, split_files(cache, split))
    ev = {}
    for name in ("full", "short"):
        out = os.path.join(work, f"{name}.out")
        run([tool, "classify", data_dir, os.path.join(work, f"{name}.tsv"), out], env=env)
        rows = read_results(out)
        if name == "full":  # whole files: their sizes for the files under SMALL_BYTES
            rows = with_sizes(rows, os.path.join(work, f"{name}.tsv"))
            if confusion:
                confusion_png(rows, confusion)
        ev[name] = scores(rows)
    prose_from = write_documents(cache, work, split)
    out = os.path.join(work, "docs.out")
    run([tool, "classify", data_dir, os.path.join(work, "docs.tsv"), out, "0"], env=env)
    ev["documents"] = dict(document_scores(read_results(out)), prose_from=prose_from)
    return ev


def run_peers(here, work, peers):
    """The peers on the subsets write_lists and write_documents chose in `work`, beside our answers there."""
    outs = {}
    for name in ("full", "short", "docs"):
        subset = os.path.join(work, f"{name}.peers.tsv")
        out = os.path.join(work, f"{name}.peers.out")
        if not os.path.exists(out) or os.path.getmtime(out) < os.path.getmtime(subset):
            run(["node", os.path.join(here, "peers.js"), subset, out], env=dict(os.environ, NODE_PATH=peers))
        outs[name] = peer_rows(out)
        guessed = os.path.join(work, f"{name}.pygments.out")
        if not os.path.exists(guessed) or os.path.getmtime(guessed) < os.path.getmtime(subset):
            run([sys.executable, os.path.join(here, "peers_pygments.py"), subset, guessed])
        pygments = {fid: ans for fid, _, ans in (l.rstrip("\n").split("\t") for l in open(guessed) if l.strip())}
        for r in outs[name]:
            r["pygments"] = pygments.get(r["id"], "?")
        ours = {r["id"]: r for r in read_results(os.path.join(work, f"{name}.out"))}
        outs["ours_" + name] = [ours[r["id"]] for r in outs[name] if r["id"] in ours]
    result = {"ours": {"full": scores(outs["ours_full"]), "short": scores(outs["ours_short"])}}
    for key in ("vscode", "hljs"):
        result[key] = {"full": scores(outs["full"], key), "short": scores(outs["short"], key),
                       "full_any": scores(outs["full"], key + "_any")}
    result["pygments"] = {"full": scores(outs["full"], "pygments"), "short": scores(outs["short"], "pygments")}
    result["documents"] = {"ours": document_scores(outs["ours_docs"])}
    for key in ("vscode", "hljs", "pygments"):
        for r in outs["docs"]:
            r[key + "_list"] = [r[key + "_any"] if key != "pygments" else r[key]]
        result["documents"][key] = document_scores(outs["docs"], key, key + "_list")
    return result


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.abspath(os.path.join(here, ".."))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cache", default=os.path.join(root, ".cache", "corpus"))
    ap.add_argument("--work", default=os.path.join(root, ".cache", "eval"))
    ap.add_argument("--build", default=os.path.join(root, "build-model"))
    ap.add_argument("--bundle", default=os.path.join(root, "data", "models", "SCR"))
    ap.add_argument("--peers", default=os.path.join(root, ".cache", "peers", "node_modules"))
    ap.add_argument("--no-peers", action="store_true")
    ap.add_argument("--split", choices=("test", "val", GITHUB_SPLIT), default="test",
                    help="test (default): the packages' test split and, where the corpus has one, the GitHub test "
                         "split, with the peers, and the model card; val: the same measures on the validation split, "
                         "to compare bundles without looking at either test split, no peers, no card; github: the "
                         "GitHub test split alone, with the peers, its section of the card rewritten in place (give "
                         "either of the last two its own --work)")
    ap.add_argument("--compare", metavar="EVALUATION_JSON",
                    help="evaluation.json of another bundle on the same split, shown beside this one in the card")
    ap.add_argument("--compare-note", default="the one this bundle replaces",
                    help="what the compared bundle is, for the card")
    args = ap.parse_args()
    for name in ("cache", "work", "build", "bundle", "peers"):  # the tool works in the bundle's data folder
        setattr(args, name, os.path.abspath(getattr(args, name)))
    if args.split != "test" and args.work == os.path.abspath(ap.get_default("work")):
        ap.error(f"--split {args.split} needs its own --work folder")
    os.makedirs(args.work, exist_ok=True)
    tool = run(["bash", os.path.join(here, "eval", "build.sh"), args.build],
               stdout=subprocess.PIPE, text=True).stdout.strip().splitlines()[-1]
    data_dir = os.path.dirname(os.path.dirname(args.bundle))
    env = dict(os.environ, VESKLOG_LEVEL="error")
    ev = {"date": datetime.date.today().isoformat(), "machine": cpu_name(), "split": args.split,
          "model_mb": os.path.getsize(os.path.join(args.bundle, "SCR.onnx")) / 1e6}
    confusion = os.path.join(args.bundle, "confusion.png") if args.split == "test" else None
    ev.update(classify_split(tool, data_dir, env, args.cache, args.work, args.split, confusion))
    # three rounds, the one with the lowest median kept: a shared machine only ever adds time
    rounds = [run([tool, "time", data_dir, "3000"], env=env, stdout=subprocess.PIPE, text=True).stdout
              for _ in range(3)]
    rounds = [{k: float(v) for k, v in (l.split() for l in t.splitlines() if l.strip())} for t in rounds]
    ev["timing"] = min(rounds, key=lambda t: t["inference_ms_median"])
    with_peers = args.split != "val" and not args.no_peers and os.path.isdir(args.peers)
    if with_peers:
        ev["peers"] = run_peers(here, args.work, args.peers)
    rows = corpus_index.read_index(args.cache)
    if args.split == "test" and corpus_index.of_split(rows, GITHUB_SPLIT):
        work = os.path.join(args.work, GITHUB_SPLIT)
        ev[GITHUB_SPLIT] = classify_split(tool, data_dir, env, args.cache, work, GITHUB_SPLIT)
        if with_peers:
            ev[GITHUB_SPLIT]["peers"] = run_peers(here, work, args.peers)
    elif args.split == GITHUB_SPLIT:
        ev[GITHUB_SPLIT] = {k: ev[k] for k in ("full", "short", "documents", "peers") if k in ev}
    if GITHUB_SPLIT in ev:
        ev[GITHUB_SPLIT]["repositories"] = len({r["project"] for r in corpus_index.of_split(rows, GITHUB_SPLIT)})
    summary = json.load(open(os.path.join(args.cache, "summary.json")))["summary"]
    training_path = os.path.join(root, ".cache", "model", "training.json")
    training = json.load(open(training_path)) if os.path.exists(training_path) else {}
    json.dump(ev, open(os.path.join(args.work, "evaluation.json"), "w"), indent=1)
    if args.split == "test":
        previous = None
        if args.compare:
            previous = json.load(open(args.compare))
            previous["bundle_note"] = args.compare_note
        write_card(args.bundle, ev, summary, training, previous)
    elif args.split == GITHUB_SPLIT:
        # the card of the bundle as it stands, with its GitHub section measured anew
        card = os.path.join(args.bundle, "MODEL.md")
        with open(card) as fh:
            text = fh.read()
        with open(card, "w") as fh:
            fh.write(splice_section(text, github_section(ev[GITHUB_SPLIT], summary, ev["date"])))
    s, sh = ev["full"], ev["short"]
    log(f"code top-1 {pct(s['code_top1'])}, prose as dialog {pct(s['prose_dialog'])}, "
        f"100-500 B top-1 {pct(sh['all_top1'])}, mixed documents {pct(ev['documents']['mixed_found'])}, prose "
        f"documents as dialog {pct(ev['documents']['prose_dialog'])}, "
        f"inference {ev['timing']['inference_ms_median']:.3f} ms median, "
        f"model {ev['model_mb']:.2f} MB")


if __name__ == "__main__":
    main()
