#!/usr/bin/python3
"""Trains a network in a campaign of runs, each going on from the best network so far, while a run gains.

    campaign.py [--work .cache/campaign] [--start training/campaign/X.pt] -- <train.py options>

Run k trains in WORK/run<k> (train.py --train-only, every option after "--" passed on; --max-minutes bounds
each run) and starts from the best network before it: the --start checkpoint for the first run (or nothing),
else the best earlier run's checkpoint. A run cut off by a stop is resumed from its last epoch the next time the
campaign is called. The campaign ends when a run gains less than --gain on the validation mean (the mean of the
validation texts' kinds that train.py keeps its best epoch by; with --judge gain, on the calibrated gain at the
operating point), or after --max-runs. A --start network is judged anew, on this campaign's validation texts
and by its judge: the records of the runs behind it may come from another corpus. The best run's checkpoint
and record then go to --model, with the record of every run behind it: what `train.py --recalibrate --work
MODEL` calibrates and exports, and what the model card adds up.

A compact checkpoint (warm_start.compact) carries the record of the runs behind it, so a campaign that spans
sessions goes on from a committed file and still counts every run.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys

import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import labels  # noqa: E402
import warm_start  # noqa: E402

JUDGES = ("mean", "gain")

GAIN = 0.003  # 0.3 points of the validation mean (or of the calibrated gain, --judge gain)
LATER_PEAK_LR = 1.5e-3


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def run_record(folder):
    """The finished run in folder as the campaign counts it, or None while it is not finished."""
    path = os.path.join(folder, "training.json")
    if not os.path.exists(path):
        return None
    training = json.load(open(path))
    scores = [e["val_score"] for e in training["history"]]
    return {"folder": os.path.basename(folder), "score": max(scores), "minutes": round(training["train_minutes"], 1),
            "trained_on": training.get("trained_on", "?"), "epochs": training["epochs"]["done"],
            "start_score": training.get("start_val_score")}


def calibrated_gain(checkpoint, cache):
    """The gain of a network at the operating point calibration chooses for it (calibrate.gain: the mean of
    validation code files, snippets and mixed documents, at the pair within the prose budget), judged on every
    calibration text (800 prose files and 1,000 prose documents). The validation mean judges prose on 40
    groups, one of which moves the mean by 0.6 points: too coarse for a rule of 0.3 points."""
    import calibrate
    import corpus_index
    import train
    from model import build
    config, state = warm_start.from_checkpoint(checkpoint)
    model = build(config)
    model.load_state_dict(state)
    chosen = train.choose_calibration(model.eval(), corpus_index.read_index(cache), cache, labels.CLASSES)
    return calibrate.gain(chosen["after"])


def remembered_gain(checkpoint, memo, cache):
    """calibrated_gain of a checkpoint, computed once and kept in the file memo for that checkpoint's sha256."""
    digest = warm_start.file_digest(checkpoint)
    stored = json.load(open(memo)) if os.path.exists(memo) else {}
    if stored.get("sha256") != digest:
        stored = {"sha256": digest, "gain": calibrated_gain(checkpoint, cache)}
        json.dump(stored, open(memo, "w"))
    return stored["gain"]


def judged(record, folder, cache):
    """A finished run's record with its score the calibrated gain."""
    gain = remembered_gain(os.path.join(folder, "checkpoint.pt"), os.path.join(folder, "judged.json"), cache)
    return {**record, "validation_mean": record["score"], "score": gain, "judge": "gain"}


def start_to_beat(judge, start, first, behind, work, cache):
    """The records the campaign's runs must beat: the start network judged anew on this campaign's validation
    texts by the campaign's judge (its calibrated gain, or the validation mean train.py gave it before the first
    run's first epoch), since the records behind it were judged on the texts of the corpus they trained from.
    Only a first run trained before train.py judged its start falls back on those records."""
    if not start:
        return []
    if judge == "gain":
        return [{"score": remembered_gain(start, os.path.join(work, "start-judged.json"), cache), "judge": "gain"}]
    if first.get("start_score") is not None:
        return [{"score": first["start_score"], "judge": "mean"}]
    return [r for r in behind if r.get("judge", "mean") == "mean"]


def cpu_minutes(record):
    """Minutes of CPU time of a run: its wall time times the threads it trained on."""
    threads = 1
    for word, following in zip(record["trained_on"].split(), record["trained_on"].split()[1:]):
        if following.startswith("thread") and word.isdigit():
            threads = int(word)
    return record["minutes"] * threads


def earlier_runs(start):
    """The records of the runs behind a start checkpoint (none for a fresh network or a file without them)."""
    if not start:
        return []
    return list(warm_start.read_checkpoint(start).get("campaign", []))


def decide(records, gain, max_runs, behind=()):
    """True when another run should train: none yet, or the last one gained at least `gain` over the best
    before it (the runs behind the start network included), within max_runs of this campaign's own."""
    if not records:
        return True
    if len(records) >= max_runs:
        return False
    history = list(behind) + list(records)
    if len(history) == 1:
        return True
    return history[-1]["score"] - max(r["score"] for r in history[:-1]) >= gain


def shared_pools(work, options):
    """The pools every run trains from, built once from the corpus the options name (and again when that
    corpus or the pool settings change: train.py keeps pools only for the index and settings they came from)."""
    folder = os.path.join(work, "pools")
    subprocess.run([sys.executable, os.path.join(HERE, "train.py"), "--work", folder, "--export-pools"]
                   + options, check=True)
    return folder


def train_run(folder, start, options, later_lr):
    cmd = [sys.executable, os.path.join(HERE, "train.py"), "--work", folder, "--train-only"] + options
    if start:
        # a network that has learned goes on at a lower peak than one learning from nothing
        cmd += ["--init-from", start, "--peak-lr", str(later_lr)]
    if os.path.exists(os.path.join(folder, "state.pt")):
        cmd.append("--resume")
    log(f"campaign: {os.path.basename(folder)} " + (f"from {start}" if start else "from nothing"))
    subprocess.run(cmd, check=True)


def finish(records, behind, work, model, start=None, to_beat=None):
    """Puts the best network and its record into model, with every run behind it counted: the best run of
    this campaign, or the start network when no run gained on the runs behind it (on `to_beat`, the records
    the rule compares with, when they are not those runs)."""
    best = max(records, key=lambda r: r["score"])
    to_beat = behind if to_beat is None else to_beat
    os.makedirs(model, exist_ok=True)
    source = os.path.join(work, best["folder"])
    training = json.load(open(os.path.join(source, "training.json")))
    tried = [{k: v for k, v in r.items() if k != "folder"} for r in records]
    if to_beat and start and best["score"] <= max(r["score"] for r in to_beat):
        config, state = warm_start.from_checkpoint(start)
        # with the class list a trained checkpoint carries (training's own), which the fixtures check
        torch.save({"config": config, "state": state, "raw_state": state, "classes": labels.CLASSES},
                   os.path.join(model, "checkpoint.pt"))
        runs, training["not_kept"] = [dict(r) for r in behind], tried
        training["kept"] = {"epoch": "the start network", "averaged_epochs": 0}
        log(f"campaign: no run gained on the start network; {start} kept")
    else:
        shutil.copyfile(os.path.join(source, "checkpoint.pt"), os.path.join(model, "checkpoint.pt"))
        mine = tried[:records.index(best) + 1]
        runs = [{**r, "run": i + 1} for i, r in enumerate(behind + mine)]
        log(f"campaign: {best['folder']} kept (validation mean {best['score']:.4f})")
    training["campaign"] = runs
    training["train_minutes"] = sum(r["minutes"] for r in runs)
    training["cpu_minutes"] = sum(cpu_minutes(r) for r in runs)
    json.dump(training, open(os.path.join(model, "training.json"), "w"), indent=1)
    log(f"campaign: {len(runs)} runs behind the kept network, {training['train_minutes']:.0f} minutes, "
        f"{training['cpu_minutes']:.0f} CPU minutes")
    return training


def commit_file(model, out):
    """The kept network in float16 with the record of its runs: the file a later session goes on from."""
    training = json.load(open(os.path.join(model, "training.json")))
    warm_start.compact(os.path.join(model, "checkpoint.pt"), out, training["campaign"])


def cache_of(options):
    """The corpus folder train.py reads, as the options name it (train.py's own parser and default)."""
    import train
    return os.path.abspath(train.parser().parse_known_args(options)[0].cache)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--work", default=os.path.join(HERE, "..", ".cache", "campaign"))
    ap.add_argument("--model", default=os.path.join(HERE, "..", ".cache", "model"))
    ap.add_argument("--start", help="checkpoint (full or compact) the first run goes on from")
    ap.add_argument("--gain", type=float, default=GAIN, help="least gain of the judged score to go on")
    ap.add_argument("--judge", choices=JUDGES, default="mean",
                    help="what a run is judged by: the validation mean training keeps its epochs by, or the "
                         "calibrated gain at the operating point within the prose budget (the start network "
                         "judged the same way)")
    ap.add_argument("--max-runs", type=int, default=8)
    ap.add_argument("--later-peak-lr", type=float, default=LATER_PEAK_LR,
                    help="peak learning rate of a run that goes on from a network")
    ap.add_argument("--commit-to", metavar="PATH", help="also write the kept network, compact, here")
    ap.add_argument("options", nargs=argparse.REMAINDER, help="-- then train.py's options")
    args = ap.parse_args()
    options = args.options[1:] if args.options[:1] == ["--"] else args.options
    if args.start and not os.path.isfile(args.start):
        ap.error(f"--start: no file {args.start}")
    if args.max_runs < 1:
        ap.error("--max-runs is at least 1")
    behind = earlier_runs(args.start)
    options += ["--pools", shared_pools(os.path.abspath(args.work), options)]
    cache = cache_of(options)
    records, to_beat = [], []  # no record to beat before the first run: it always trains
    for k in range(1, args.max_runs + 1):
        folder = os.path.join(os.path.abspath(args.work), f"run{k}")
        done = run_record(folder)
        if done is None:
            if not decide(records, args.gain, args.max_runs, to_beat):
                break
            best = max(records, key=lambda r: r["score"]) if records else None
            start = os.path.join(os.path.abspath(args.work), best["folder"], "checkpoint.pt") if best else args.start
            train_run(folder, start, options, args.later_peak_lr)
            done = run_record(folder)
        if k == 1:
            to_beat = start_to_beat(args.judge, args.start, done, behind, os.path.abspath(args.work), cache)
        if args.judge == "gain":
            done = judged(done, folder, cache)
        records.append(done)
        log(f"campaign: {done['folder']} {'calibrated gain' if args.judge == 'gain' else 'validation mean'} "
            f"{done['score']:.4f} in {done['minutes']} minutes")
        if not decide(records, args.gain, args.max_runs, to_beat):
            break
    finish(records, behind, os.path.abspath(args.work), args.model, args.start, to_beat)
    if args.commit_to:
        commit_file(args.model, args.commit_to)


if __name__ == "__main__":
    main()
