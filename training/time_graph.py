#!/usr/bin/python3
"""Times the exported graph of a network shape through the library, with random weights: one inference on
one thread (`quorvel_eval time`), so that a study arm's cost is known before it trains.

    time_graph.py --channels 64,128,128,128 --bag 131072,32,5 [--int8] [--tool build/training-eval/quorvel_eval]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import export  # noqa: E402
import labels  # noqa: E402
import quantize  # noqa: E402
from model import build  # noqa: E402
from train import bag_sizes, network_config  # noqa: E402


def time_graph(config, tool, rounds, int8=False):
    """{"inference_ms_median": ..., ...} and the graph's size in MB; int8: the convolutions in int8, with
    scales measured on random rows."""
    torch.manual_seed(export.SEED)
    model = build(config)
    scales = quantize.measure_scales(model, torch.randint(0, 96, (64, 510)).numpy()) if int8 else None
    work = tempfile.mkdtemp()
    try:
        bundle = os.path.join(work, "models", "SCR")
        os.makedirs(bundle)
        facts = export.bundle_facts(labels.CLASSES, "/nonexistent", model, scales)
        path = export.export(model, labels.CLASSES, bundle, facts, scales)
        export.write_manifest(bundle, facts, labels.CLASSES, "/nonexistent", {})
        out = subprocess.run([tool, "time", work, str(rounds)], stdout=subprocess.PIPE, text=True, check=True,
                             env={**os.environ, "OMP_NUM_THREADS": "1"}).stdout
        timing = {k: float(v) for k, v in (line.split() for line in out.splitlines() if line.strip())}
        return timing, os.path.getsize(path) / 1e6
    finally:
        shutil.rmtree(work)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--channels", default="64,128,128,128")
    ap.add_argument("--bag", metavar="BUCKETS,DIM,LONGEST[,HIDDEN]")
    ap.add_argument("--tool", default=os.path.join(here, "..", "build", "training-eval", "quorvel_eval"))
    ap.add_argument("--rounds", type=int, default=3000)
    ap.add_argument("--separable", type=int, default=0)
    ap.add_argument("--int8", action="store_true", help="the convolutions in int8, as train.py --int8 exports them")
    ap.add_argument("--dropout", type=float, default=0.2)
    args = ap.parse_args()
    args.bag = bag_sizes(args.bag) if args.bag else None
    timing, mb = time_graph(network_config(args, labels.CLASSES), os.path.abspath(args.tool), args.rounds, args.int8)
    print(" ".join(f"{k} {v:.3f}" for k, v in timing.items()) + f" graph_mb {mb:.2f}")


if __name__ == "__main__":
    main()
