#!/usr/bin/python3
"""Joins a CNN and an n-gram bag trained apart into one network whose scores are their sums.

The study of training the two parts apart against together: each part trains on its own (train.py
--train-only; the bag with --channels 0), then this judges the CNN, the bag and their sum on the validation
texts as train.py judges its epochs, and writes the sum as a checkpoint that train.py --recalibrate
--init-from calibrates and exports like any other.
"""
import argparse
import json
import os
import sys

import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fit  # noqa: E402
import labels  # noqa: E402
import train  # noqa: E402
import warm_start  # noqa: E402
from model import NgramBag, SCRModel, build, join  # noqa: E402
from pieces import Pool  # noqa: E402


def load(path):
    """(network as trained, the checkpoint's record): a train.py checkpoint or a compact one."""
    config, state = warm_start.from_checkpoint(path)
    model = build(config)
    model.load_state_dict(state)
    return model.eval(), warm_start.read_checkpoint(path)


def judge(model, val_pool, val_rows, groups):
    """{"score", "documents", "pieces"} of a network on the validation pool, as train.py judges an epoch."""
    score, docs, pieces, _ = fit.judge(model, val_pool, val_rows, groups)
    return {"score": score, "documents": docs, "pieces": pieces}


def arguments():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cnn", required=True, help="checkpoint of a CNN alone")
    ap.add_argument("--bag", required=True, help="checkpoint of a bag alone (train.py --channels 0)")
    ap.add_argument("--pools", required=True, help="the folder of the pools both trained on (pools-val.npz)")
    ap.add_argument("--out", required=True, help="checkpoint of the joined network to write")
    return ap.parse_args()


def main():
    args = arguments()
    cnn, cnn_ckpt = load(args.cnn)
    bag, bag_ckpt = load(args.bag)
    if not isinstance(cnn, SCRModel):
        raise SystemExit(f"{args.cnn}: not a CNN alone")
    if not isinstance(bag, NgramBag):
        raise SystemExit(f"{args.bag}: not a bag alone")
    try:
        joined = join(cnn, bag).eval()
    except ValueError as e:
        raise SystemExit(str(e))
    val_pool = Pool.load(os.path.join(args.pools, "pools-val.npz"))
    val_rows, groups = fit.DeviceRows(val_pool, torch.device("cpu")), train.evaluation_groups(val_pool)
    report = {name: judge(model, val_pool, val_rows, groups)
              for name, model in (("cnn", cnn), ("bag", bag), ("joined", joined))}
    minutes = cnn_ckpt.get("train_minutes", 0.0) + bag_ckpt.get("train_minutes", 0.0)
    torch.save({"state": joined.state_dict(), "config": joined.config, "classes": labels.CLASSES,
                "history": {"cnn": cnn_ckpt.get("history"), "bag": bag_ckpt.get("history")},
                "train_minutes": minutes}, args.out)
    report["train_minutes"] = {"cnn": cnn_ckpt.get("train_minutes"), "bag": bag_ckpt.get("train_minutes")}
    json.dump(report, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
